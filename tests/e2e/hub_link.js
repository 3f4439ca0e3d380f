// The test's bundle for the hub link: fetches from the test's hub over pinned HTTPS and reads
// one event stream to its end through "HubNetwork", as the app's screens would, reporting each
// step to the test as one line "E2E <json>" on standard output.
//
// The plan comes from the test in CORVANA_E2E_PLAN:
//   {"fetchUrl", "streamUrl", "releaseUrl", "expectedHost"}
// The stream's server sends a character split across two writes; each "releaseUrl" fetch lets
// it go on (the second one ends the stream). Every wait has a bound.
'use strict';
(() => {
  const kWholeRunBound = 60000;
  const hub = NativeModules.HubNetwork;
  const plan = JSON.parse(process.env.CORVANA_E2E_PLAN);
  const options = { hubExpectedTlsHost: plan.expectedHost };

  function report(step, fields) {
    console.log('E2E ' + JSON.stringify({ step, ...fields }));
  }

  const runBound = setTimeout(() => {
    report('stalled', {});
    process.exit(2);
  }, kWholeRunBound);

  const events = [];
  const emitter = new NativeEventEmitter(hub);
  let finish;
  const streamEnded = new Promise((resolve) => { finish = resolve; });
  const subscriptions = [
    emitter.addListener('hubSseOpen', (body) => events.push({ event: 'open', ...body })),
    emitter.addListener('hubSseChunk', (body) => {
      events.push({ event: 'chunk', ...body });
      hub.fetch(plan.releaseUrl, options).catch((error) => report('failed', { code: error.code }));
    }),
    emitter.addListener('hubSseClosed', (body) => {
      events.push({ event: 'closed', ...body });
      finish();
    }),
  ];

  async function run() {
    const fetched = await hub.fetch(plan.fetchUrl, { ...options, method: 'GET' });
    report('fetched', {
      status: fetched.status,
      body: fetched.body,
      testHeader: fetched.headers['X-Corvana-Test'] ?? null,
      leafPem: fetched.peerLeafPem ?? null,
    });
    await hub.openHubSse('e2e', plan.streamUrl, options);
    await streamEnded;
    report('stream', { events });
    await hub.closeHubSse('e2e');
  }

  run()
    .then(() => report('done', {}))
    .catch((error) => {
      report('failed', { code: error.code ?? null, message: error.message });
      process.exitCode = 1;
    })
    .finally(() => {
      clearTimeout(runBound);
      for (const subscription of subscriptions) subscription.remove();
    });
})();
