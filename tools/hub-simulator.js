#!/usr/bin/env node
// A simulated Corvana hub: the hub as the installer's phone meets it, for the demo (scripts/run)
// and the end-to-end tests. It is a test peer, not part of the system.
//
//   node tools/hub-simulator.js --directory DIR --tls-certificates PROGRAM
//        --certificate-authority PROGRAM --resources SOURCE_RESOURCES
//        [--listen ADDRESS] [--port N] [--heartbeat-seconds S] [--no-advertise]
//
// At start it makes in DIR its own TLS root and a hub certificate for its host name under
// ".corvana-hub.local" (through corvana-hub-tls-certificates), and DIR/resources: a copy of
// SOURCE_RESOURCES whose "corvana-root-ca.crt" is that root, for the app to trust. It then serves
// HTTPS on ADDRESS (default 127.0.0.1) and prints one line on standard output:
//   READY {"url", "port", "hostName", "controllerId", "resources", "advertised"}
// Its own log goes to standard error.
//
// API (JSON bodies, at most 64 KiB):
//   GET  /api/setup        the setup facts: fabric id, hub node id, the Thread network with its
//                          border router's extended address and border agent id
//   POST /api/credentials  {"fabricId", "controllerCsr", "deviceSignerCsr"}: signs the phone's
//                          two requests (corvana-hub-certificate-authority) into the credentials
//                          object; one authority per request, so each onboarding is a new fabric
//                          root in memory only
//   POST /api/devices      {"nodeId", "name", ...}: records a device the phone added (201)
//   GET  /api/devices      the devices recorded so far
//   GET  /api/events       an event stream: "heartbeat" at once and every heartbeat period, and
//                          "device" for each device recorded
// A malformed request gets a 4xx answer and the hub goes on serving.
//
// Where a DNS-SD daemon is reachable (avahi-publish succeeds) it advertises the hub as
// "_corvana-hub._tcp" with the TXT keys the app reads, and its Thread border router as
// "_meshcop._udp" with the setup facts' network name, extended PAN id, extended address and
// border agent id (TXT "nn", "xp", "xa", "id", in hex). It exits 0 on SIGTERM or SIGINT,
// withdrawing its advertisements.
'use strict';
const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const https = require('https');
const path = require('path');

const kHostSuffix = '.corvana-hub.local';
const kMaxBody = 64 * 1024;
const kSigningBound = 20000;
const kFabricId = 'c0a1';
const kHubNodeId = '1';  // the authority's node identifier for the hub
// The hub's Thread network: the demo world's sensor joins this extended PAN id, and the demo
// world's setup screens find it in their Thread scan, from the hub's border router at this
// extended address.
const kThread = {
  networkName: 'CorvanaThread',
  extendedPanId: 'dead00beef00cafe',
  extendedAddress: '1a2b3c4d5e6f7081',
  channel: 25,
  // Active timestamp, channel 25, extended PAN id, network key.
  dataset: '0e080000000000010000' + '0003000019' + '0208dead00beef00cafe' +
      '051000112233445566778899aabbccddeeff',
};

function usage(why) {
  process.stderr.write('hub-simulator: ' + why + '\n' +
      'usage: hub-simulator.js --directory DIR --tls-certificates PROGRAM ' +
      '--certificate-authority PROGRAM --resources SOURCE_RESOURCES [--listen ADDRESS] ' +
      '[--port N] [--heartbeat-seconds S] [--no-advertise]\n');
  process.exit(2);
}

function parseArguments(argv) {
  const options = {listen: '127.0.0.1', port: 0, heartbeatSeconds: 5, advertise: true};
  const valued = {
    '--directory': 'directory', '--tls-certificates': 'tlsCertificates',
    '--certificate-authority': 'certificateAuthority', '--resources': 'resources',
    '--listen': 'listen', '--port': 'port', '--heartbeat-seconds': 'heartbeatSeconds',
  };
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--no-advertise') {
      options.advertise = false;
    } else if (valued[argv[i]] && i + 1 < argv.length) {
      options[valued[argv[i]]] = argv[++i];
    } else {
      usage('unknown or incomplete argument "' + argv[i] + '"');
    }
  }
  for (const key of ['directory', 'tlsCertificates', 'certificateAuthority', 'resources']) {
    if (!options[key]) usage('missing --' + key.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase()));
  }
  options.port = Number(options.port);
  options.heartbeatSeconds = Number(options.heartbeatSeconds);
  if (!Number.isInteger(options.port) || options.port < 0 || options.port > 65535) {
    usage('not a port');
  }
  if (!(options.heartbeatSeconds > 0)) usage('not a heartbeat period');
  return options;
}

function log(line) {
  process.stderr.write('hub-simulator: ' + line + '\n');
}

function run(program, args) {
  const result = childProcess.spawnSync(program, args, {encoding: 'utf8'});
  if (result.status !== 0) {
    throw new Error(program + ' failed: ' + (result.stderr || result.error || result.status));
  }
}

// Makes the TLS root, the hub certificate and the app's resources folder.
function prepare(options, hostName) {
  const tls = path.join(options.directory, 'tls');
  const resources = path.join(options.directory, 'resources');
  fs.mkdirSync(tls, {recursive: true, mode: 0o700});
  run(options.tlsCertificates, ['root', tls]);
  const rootCert = path.join(tls, 'corvana-root-ca.crt');
  run(options.tlsCertificates,
      ['hub', rootCert, path.join(tls, 'corvana-root-ca.key'), hostName, tls]);
  fs.rmSync(resources, {recursive: true, force: true});
  fs.cpSync(options.resources, resources, {recursive: true});
  fs.copyFileSync(rootCert, path.join(resources, 'corvana-root-ca.crt'));
  return {
    resources,
    cert: fs.readFileSync(path.join(tls, hostName + '.crt')),
    key: fs.readFileSync(path.join(tls, hostName + '.key')),
  };
}

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function readJsonBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    let failed = false;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > kMaxBody && !failed) {
        failed = true;
        reject(new HttpError(413, 'body too large'));
      }
      if (!failed) chunks.push(chunk);
    });
    req.on('aborted', () => {
      if (!failed) reject(new HttpError(400, 'request aborted'));
      failed = true;
    });
    req.on('error', () => {
      if (!failed) reject(new HttpError(400, 'request failed'));
      failed = true;
    });
    req.on('end', () => {
      if (failed) return;
      let value;
      try {
        value = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch (error) {
        reject(new HttpError(400, 'body is not JSON'));
        return;
      }
      if (value === null || typeof value !== 'object' || Array.isArray(value)) {
        reject(new HttpError(400, 'body is not a JSON object'));
        return;
      }
      resolve(value);
    });
  });
}

function fabricIdOf(text) {
  if (typeof text !== 'string' || !/^(0[xX])?[0-9a-fA-F]{1,16}$/.test(text)) return null;
  return BigInt('0x' + text.replace(/^0[xX]/, ''));
}

const kBase64 = /^[A-Za-z0-9+/]+={0,2}$/;

function sign(options, body) {
  const fabricId = fabricIdOf(body.fabricId);
  if (fabricId === null || fabricId !== BigInt('0x' + kFabricId)) {
    return Promise.reject(new HttpError(400, 'fabricId does not name this hub\'s fabric'));
  }
  for (const key of ['controllerCsr', 'deviceSignerCsr']) {
    if (typeof body[key] !== 'string' || !kBase64.test(body[key])) {
      return Promise.reject(new HttpError(400, key + ' is not a base64 certificate request'));
    }
  }
  return new Promise((resolve, reject) => {
    childProcess.execFile(
        options.certificateAuthority, [body.fabricId, body.controllerCsr, body.deviceSignerCsr],
        {timeout: kSigningBound},
        (error, stdout, stderr) => {
          if (error && (error.code === 1 || error.code === 2)) {
            reject(new HttpError(400, 'cannot sign: ' + stderr.trim()));
          } else if (error) {
            reject(new HttpError(500, 'the certificate authority failed'));
          } else {
            try {
              resolve(JSON.parse(stdout));
            } catch (parseError) {
              reject(new HttpError(500, 'the certificate authority wrote no credentials'));
            }
          }
        });
  });
}

function recordDevice(state, body) {
  if (typeof body.nodeId !== 'string' || !/^[0-9]{1,20}$/.test(body.nodeId)) {
    throw new HttpError(400, 'nodeId is not a node identifier');
  }
  if (typeof body.name !== 'string' || body.name.length === 0 || body.name.length > 256) {
    throw new HttpError(400, 'name is not a device name');
  }
  const record = {...body, id: state.devices.length + 1, reportedAt: new Date().toISOString()};
  state.devices.push(record);
  broadcast(state, 'device', record);
  log('device ' + record.id + ' recorded: node ' + record.nodeId + ' "' + record.name + '"');
  return record;
}

function broadcast(state, event, data) {
  const text = 'event: ' + event + '\ndata: ' + JSON.stringify(data) + '\n\n';
  for (const stream of state.streams) stream.write(text);
}

function openStream(state, req, res) {
  res.writeHead(200, {'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache'});
  res.write('event: heartbeat\ndata: ' + JSON.stringify({sequence: state.heartbeats}) + '\n\n');
  state.streams.add(res);
  res.on('close', () => state.streams.delete(res));
}

function answer(res, status, value) {
  if (res.headersSent) {
    res.destroy();
    return;
  }
  res.writeHead(status, {'Content-Type': 'application/json'});
  res.end(JSON.stringify(value));
}

async function handle(options, state, req, res) {
  const route = new URL(req.url, 'https://hub').pathname;
  const routes = {
    '/api/setup': {GET: () => ({status: 200, body: state.facts})},
    '/api/credentials': {
      POST: async () => ({status: 200, body: await sign(options, await readJsonBody(req))}),
    },
    '/api/devices': {
      GET: () => ({status: 200, body: state.devices}),
      POST: async () => ({status: 201, body: recordDevice(state, await readJsonBody(req))}),
    },
    '/api/events': {GET: () => openStream(state, req, res)},
  };
  const methods = routes[route];
  if (!methods) throw new HttpError(404, 'no such path');
  const handler = methods[req.method];
  if (!handler) throw new HttpError(405, 'method not allowed');
  const result = await handler();
  if (result) answer(res, result.status, result.body);
}

// Publishes through avahi-publish while it runs; a missing daemon only means no advertisement.
function advertise(state, args, what) {
  const child = childProcess.spawn('avahi-publish', args, {stdio: ['ignore', 'ignore', 'pipe']});
  let errors = '';
  child.stderr.on('data', (chunk) => {
    errors += chunk;
    if (/Established/.test(errors) && !child.established) {
      child.established = true;
      log('advertised ' + what);
    }
  });
  child.on('error', () => log('cannot advertise ' + what + ': avahi-publish not found'));
  child.on('exit', () => {
    state.publishers.delete(child);
    if (!state.stopping && !child.established) {
      log('not advertised ' + what + ' (no DNS-SD daemon): ' + errors.trim().split('\n').pop());
    }
  });
  state.publishers.add(child);
}

function advertiseAll(options, state, port, hostName, controllerId) {
  const loopback = /^127\./.test(options.listen) || options.listen === '::1';
  const named = !loopback && options.listen !== '0.0.0.0' && options.listen !== '::';
  if (named) {
    advertise(state, ['-a', '-R', hostName, options.listen], 'address ' + hostName);
  }
  const host = named ? ['-H', hostName] : [];
  advertise(state, ['-s', ...host, 'Corvana Hub ' + controllerId, '_corvana-hub._tcp',
                    String(port), 'controller_id=' + controllerId, 'mac=' + state.mac,
                    'version=1.0', 'fabric_id=' + kFabricId],
            '_corvana-hub._tcp');
  const thread = state.facts.thread;
  advertise(state, ['-s', ...host, 'Corvana Hub Border Router ' + controllerId, '_meshcop._udp',
                    '49191', 'rv=1', 'nn=' + thread.networkName, 'xp=' + thread.extendedPanId,
                    'xa=' + thread.extendedAddress, 'id=' + thread.borderAgentId],
            '_meshcop._udp');
}

function main() {
  const options = parseArguments(process.argv.slice(2));
  const suffix = crypto.randomBytes(3).toString('hex');
  const controllerId = 'hub-' + suffix;
  const hostName = controllerId + kHostSuffix;
  const state = {
    devices: [],
    streams: new Set(),
    publishers: new Set(),
    heartbeats: 0,
    stopping: false,
    mac: '02:c0:a1:' + suffix.match(/../g).join(':'),
    facts: {
      controllerId,
      fabricId: kFabricId,
      hubNodeId: kHubNodeId,
      thread: {
        networkName: kThread.networkName,
        channel: kThread.channel,
        extendedPanId: kThread.extendedPanId,
        extendedAddress: kThread.extendedAddress,
        borderAgentId: crypto.createHash('sha256').update(controllerId).digest('hex').slice(0, 32),
        dataset: kThread.dataset,
      },
    },
  };
  let prepared;
  try {
    prepared = prepare(options, hostName);
  } catch (error) {
    log(error.message);
    process.exit(1);
  }
  const server = https.createServer({cert: prepared.cert, key: prepared.key}, (req, res) => {
    handle(options, state, req, res).catch((error) => {
      const status = error instanceof HttpError ? error.status : 500;
      if (status === 500) log('request failed: ' + error.message);
      answer(res, status, {error: error.message});
      // A body not read to its end would keep the connection busy.
      if (!req.complete) req.resume();
    });
  });
  server.on('tlsClientError', () => {});
  server.on('clientError', (error, socket) => socket.destroy());
  const heartbeat = setInterval(() => {
    state.heartbeats += 1;
    broadcast(state, 'heartbeat', {sequence: state.heartbeats});
  }, options.heartbeatSeconds * 1000);

  const stop = (signal) => {
    if (state.stopping) return;
    state.stopping = true;
    log('stopping on ' + signal);
    clearInterval(heartbeat);
    for (const child of state.publishers) child.kill('SIGTERM');
    for (const stream of state.streams) stream.end();
    server.close(() => process.exit(0));
    server.closeAllConnections();
    setTimeout(() => process.exit(0), 2000).unref();
  };
  process.on('SIGTERM', () => stop('SIGTERM'));
  process.on('SIGINT', () => stop('SIGINT'));

  server.on('error', (error) => {
    log('cannot serve: ' + error.message);
    process.exit(1);
  });
  server.listen(options.port, options.listen, () => {
    const port = server.address().port;
    const address = options.listen.includes(':') ? '[' + options.listen + ']' : options.listen;
    const advertised = options.advertise;
    if (advertised) advertiseAll(options, state, port, hostName, controllerId);
    log('serving ' + hostName + ' on ' + address + ':' + port);
    process.stdout.write('READY ' + JSON.stringify({
      url: 'https://' + address + ':' + port, port, hostName, controllerId,
      resources: prepared.resources, advertised,
    }) + '\n');
  });
}

main();
