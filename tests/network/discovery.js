// The test's bundle: uses "ControllerDiscovery" as the app's screens do, against the hubs and
// border routers the test publishes, and reports each step as one line "E2E <json>" on standard
// output. Between steps it waits for the test's next move, announced by an event it awaits, so
// every wait has a bound and a stalled run ends with status 2 instead of hanging the test.
'use strict';
(() => {
  const kStepBound = 15000;
  const discovery = NativeModules.ControllerDiscovery;
  const events = [];
  const waiters = new Set();

  function report(step, fields) {
    console.log('E2E ' + JSON.stringify({ step, ...fields }));
  }

  const emitter = new NativeEventEmitter(discovery);
  const subscriptions = ['controllerDiscovered', 'controllerRemoved', 'discoveryError'].map(
    (name) =>
      emitter.addListener(name, (body) => {
        events.push({ name, body });
        for (const waiter of [...waiters]) waiter();
      }),
  );

  // Resolves with the events so far once `test` holds for them.
  function eventsWhere(test, what) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        waiters.delete(check);
        reject(new Error('no ' + what + ' in time: ' + JSON.stringify(events)));
      }, kStepBound);
      function check() {
        if (!test(events)) return;
        waiters.delete(check);
        clearTimeout(timer);
        resolve(events.slice());
      }
      waiters.add(check);
      check();
    });
  }

  const discoveredIds = (list) =>
    new Set(list.filter((e) => e.name === 'controllerDiscovered').map((e) => e.body.controllerId));

  async function run() {
    report('before', { controllers: await discovery.getDiscoveredControllers() });
    report('started', { value: (await discovery.startDiscovery()) ?? null });
    await eventsWhere((list) => discoveredIds(list).size === 2, 'two hubs');
    report('found', { controllers: await discovery.getDiscoveredControllers() });
    await eventsWhere((list) => list.some((e) => e.name === 'controllerRemoved'), 'removal');
    report('removed', {
      events: events.filter((e) => e.name !== 'controllerDiscovered'),
      controllers: await discovery.getDiscoveredControllers(),
    });
    await discovery.stopDiscovery();
    const before = Date.now();
    const routers = await discovery.browseThreadBorderRouters(1000);
    report('routers', { routers, elapsed: Date.now() - before });
    const discoveredPayload = events.find(
      (e) => e.name === 'controllerDiscovered' && e.body.controllerId === 'ctrl-1',
    ).body;
    report('payload', { keys: Object.keys(discoveredPayload).sort() });
  }

  run()
    .then(() => report('done', {}))
    .catch((error) => {
      report('failed', { code: error.code ?? null, message: error.message });
      process.exitCode = 1;
    })
    .finally(() => subscriptions.forEach((s) => s.remove()));
})();
