// The test's bundle: drives the direct commissioning road through "MatterCommissioner" as the
// app's screens would, and reports each step to the test as one line "E2E <json>" on standard
// output.
//
// The plan comes from the test in CORVANA_E2E_PLAN:
//   {"fabricId": "<hex>", "commissions": [{"label", "code", "options", "cancelAt"?}],
//    "hints": ["<setup code>", ...]?}
// "cancelAt" names the progress stage at which the bundle calls "cancel". A commission with
// "function": "startWithStandardCommissioning" runs the system road instead of "start" (its
// options carry the "setupHint"); "second": true also calls it again while the first runs. The
// "hints" are each answered by "inferHubThreadNetwork".
//
// The hub's certificate authority is the program named by CORVANA_HUB_CERTIFICATE_AUTHORITY.
// Every wait here has a bound, so a road that stalls ends the bundle with status 2 instead of
// hanging the test.
'use strict';
(() => {
  const { execFile } = require('child_process');

  const kStepBound = 30000;
  const kWholeRunBound = 120000;
  const commissioner = NativeModules.MatterCommissioner;
  const plan = JSON.parse(process.env.CORVANA_E2E_PLAN);

  function report(step, fields) {
    console.log('E2E ' + JSON.stringify({ step, ...fields }));
  }

  // Every event and settlement in arrival order, so the test can check what came before what.
  let sequence = 0;
  let events = [];
  const waiters = new Set();
  const subscription = new NativeEventEmitter(commissioner).addListener(
    'commissioningProgress',
    (body) => {
      events.push({ seq: ++sequence, ...body });
      for (const waiter of [...waiters]) waiter();
    },
  );

  const runBound = setTimeout(() => {
    report('stalled', { events });
    process.exit(2);
  }, kWholeRunBound);

  function bounded(promise, what) {
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(what + ' did not settle in time')), kStepBound);
    });
    return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
  }

  // Settles like `promise`, as a record of how it settled and when.
  function outcomeOf(promise) {
    return promise.then(
      (value) => ({ seq: ++sequence, resolved: true, value: value === undefined ? null : value }),
      (error) => ({ seq: ++sequence, resolved: false, code: error.code, message: error.message }),
    );
  }

  // Resolves once an event of one of `stages` has arrived, or after the step bound.
  function eventOf(stages) {
    return new Promise((resolve) => {
      const check = () => {
        if (!events.some((event) => stages.includes(event.stage))) return;
        waiters.delete(check);
        clearTimeout(timer);
        resolve();
      };
      const timer = setTimeout(() => {
        waiters.delete(check);
        resolve();
      }, kStepBound);
      waiters.add(check);
      check();
    });
  }

  function signRequests(fabricId, controllerCsr, deviceSignerCsr) {
    const program = process.env.CORVANA_HUB_CERTIFICATE_AUTHORITY;
    return new Promise((resolve, reject) => {
      execFile(program, [fabricId, controllerCsr, deviceSignerCsr], { timeout: kStepBound },
        (error, stdout, stderr) => {
          if (error) reject(new Error('the hub certificate authority failed: ' + stderr));
          else resolve(JSON.parse(stdout));
        });
    });
  }

  async function commission(entry) {
    events = [];
    let cancelOutcome;
    if (entry.cancelAt) {
      const check = () => {
        if (cancelOutcome || !events.some((event) => event.stage === entry.cancelAt)) return;
        waiters.delete(check);
        cancelOutcome = outcomeOf(bounded(commissioner.cancel(), 'cancel'));
      };
      waiters.add(check);
    }
    let start;
    let second = null;
    if (entry.function === 'startWithStandardCommissioning') {
      const first = outcomeOf(bounded(
        commissioner.startWithStandardCommissioning(entry.options ?? null), entry.label));
      if (entry.second) {
        second = await outcomeOf(bounded(
          commissioner.startWithStandardCommissioning(entry.options ?? null), 'second flow'));
      }
      start = await first;
      // A system flow that never reached phase 2 sends no event of its own.
      if (start.resolved) await eventOf(['completed', 'error', 'idle']);
      report('commission', {
        label: entry.label,
        start,
        second,
        wifiReport: await commissioner.getLastWiFiNetworkReport(),
        events,
      });
      return;
    }
    start = await outcomeOf(
      bounded(commissioner.start(entry.code, entry.options ?? null), 'start of ' + entry.label));
    // Steps other than errors are sent after a hop to the main queue, so the last event of a
    // commissioning may reach JavaScript after its promise has settled.
    await eventOf(['completed', 'error', 'idle']);
    report('commission', {
      label: entry.label,
      start,
      cancel: cancelOutcome ? await cancelOutcome : null,
      events,
    });
  }

  async function run() {
    const fabricId = plan.fabricId;
    const controllerCsr = await bounded(commissioner.generateICACCSR(fabricId), 'generateICACCSR');
    const deviceSignerCsr = await bounded(
      commissioner.generateDeviceSignerICACCSR(fabricId), 'generateDeviceSignerICACCSR');
    report('requests', { controllerCsr, deviceSignerCsr });

    const credentials = await signRequests(fabricId, controllerCsr, deviceSignerCsr);
    report('credentials', { keys: Object.keys(credentials).sort() });

    const written = await bounded(
      commissioner.writeControllerDataFile(credentials), 'writeControllerDataFile');
    report('written', { result: written });

    await bounded(
      commissioner.initializeControllerWithCredentials(credentials, null),
      'initializeControllerWithCredentials');
    report('initialized', {});

    for (const entry of plan.commissions) await commission(entry);

    if (plan.hints) {
      const hints = [];
      for (const hint of plan.hints) hints.push(await commissioner.inferHubThreadNetwork(hint));
      report('hints', { hints });
    }

    const devices = await bounded(commissioner.getCommissionedDevices(), 'getCommissionedDevices');
    report('devices', { devices });
  }

  run()
    .then(() => report('done', {}))
    .catch((error) => {
      report('failed', { code: error.code ?? null, message: error.message });
      process.exitCode = 1;
    })
    .finally(() => {
      clearTimeout(runBound);
      subscription.remove();
    });
})();
