// The crash test's bundle: the app's main job with the writes of the shipped bundle, on a
// simulated world with quick devices, the hub's certificate authority played by the program named
// in CORVANA_HUB_CERTIFICATE_AUTHORITY. It onboards the phone (two certificate requests, the
// credentials stored and the controller brought up with them), adds a Wi-Fi light on the direct
// road and a Thread sensor on the system road, and lists the devices. Each outcome is one line
// "JOB <json>" on standard output; the app exits 0 when every step succeeded.
//
// The plan comes from the test in CORVANA_CRASH_PLAN:
//   {"fabricId": "<hex>", "onboard": <bool>, "light": {"code", "options"}, "sensor": {"options"}}
// Without "onboard" the job goes on with the credentials stored by an earlier run: the
// commissioner brings the controller up from its file.
'use strict';
(() => {
  const { execFile } = require('child_process');

  const kStepBound = 30000;
  const commissioner = NativeModules.MatterCommissioner;
  const plan = JSON.parse(process.env.CORVANA_CRASH_PLAN);

  function report(step, fields) {
    console.log('JOB ' + JSON.stringify({ step, ...fields }));
  }

  function bounded(promise, what) {
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(what + ' did not settle in time')), kStepBound);
      // Only a bound: what is awaited holds the process (a pending call, the progress listener),
      // so a wait left behind by a failed step does not keep a failed job alive.
      timer.unref();
    });
    return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
  }

  // The last event of the commissioning under way: it may arrive after the road's promise.
  let settle = null;
  const subscription = new NativeEventEmitter(commissioner).addListener(
    'commissioningProgress',
    (event) => {
      if (settle && (event.stage === 'completed' || event.stage === 'error')) settle(event);
    },
  );
  function outcome(what) {
    return bounded(new Promise((resolve) => { settle = resolve; }), what).then((event) => {
      if (event.stage === 'error') throw new Error(what + ' failed: ' + event.message);
      return event;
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

  async function onboard() {
    const controllerCsr = await bounded(commissioner.generateICACCSR(plan.fabricId),
                                        'generateICACCSR');
    const deviceSignerCsr = await bounded(
      commissioner.generateDeviceSignerICACCSR(plan.fabricId), 'generateDeviceSignerICACCSR');
    report('requests', { controllerCsr, deviceSignerCsr });
    const credentials = await signRequests(plan.fabricId, controllerCsr, deviceSignerCsr);
    await bounded(commissioner.writeControllerDataFile(credentials), 'writeControllerDataFile');
    await bounded(commissioner.initializeControllerWithCredentials(credentials, null),
                  'initializeControllerWithCredentials');
    report('onboarded', { rcac: credentials.rcac });
  }

  async function run() {
    if (plan.onboard) await onboard();

    const light = outcome('the light');
    await bounded(commissioner.start(plan.light.code, plan.light.options), 'the direct road');
    report('added', { road: 'direct', nodeId: (await light).nodeId });

    const sensor = outcome('the sensor');
    await bounded(commissioner.startWithStandardCommissioning(plan.sensor.options),
                  'the system road');
    report('added', { road: 'system', nodeId: (await sensor).nodeId });

    const devices = await bounded(commissioner.getCommissionedDevices(), 'getCommissionedDevices');
    report('devices', { devices });
  }

  run()
    .then(() => report('done', {}))
    .catch((error) => {
      report('failed', { code: error.code ?? null, message: error.message });
      process.exitCode = 1;
    })
    .finally(() => subscription.remove());
})();
