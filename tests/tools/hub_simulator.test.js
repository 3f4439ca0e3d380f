// The hub simulator as a client meets it: a real process on loopback, reached over HTTPS with the
// root it made; it answers its API, refuses malformed requests with HTTP errors and goes on
// serving, streams its events, and exits 0 on a signal.
//
// Run by CTest: node --test, with HUB_SIMULATOR, TLS_CERTIFICATES, CERTIFICATE_AUTHORITY and
// SOURCE_RESOURCES in the environment.
'use strict';
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const https = require('node:https');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const tls = require('node:tls');
const {after, before, test} = require('node:test');

const kBound = 20000;
let directory;
let simulator;
let ready;
let ca;

function startSimulator({home = directory, advertise = false, env = process.env} = {}) {
  const child = childProcess.spawn(process.execPath, [
    process.env.HUB_SIMULATOR, '--directory', home,
    '--tls-certificates', process.env.TLS_CERTIFICATES,
    '--certificate-authority', process.env.CERTIFICATE_AUTHORITY,
    '--resources', process.env.SOURCE_RESOURCES, '--heartbeat-seconds', '0.2',
    ...(advertise ? [] : ['--no-advertise']),
  ], {stdio: ['ignore', 'pipe', 'inherit'], env});
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('no READY line: ' + out)), kBound);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const line = out.split('\n').find((l) => l.startsWith('READY '));
      if (!line) return;
      clearTimeout(timer);
      resolve({child, ready: JSON.parse(line.slice('READY '.length))});
    });
    child.on('exit', (code) => reject(new Error('the simulator exited with ' + code + ': ' + out)));
  });
}

// A new connection for each request, as the app makes: a kept-alive one may be closed by the
// hub's idle time-out while this process is busy making certificate requests, and the next
// request on it would then fail with a hang-up.
function request(method, route, body, {rawBody, headers, hub = {ready, ca}} = {}) {
  return new Promise((resolve, reject) => {
    const req = https.request({
      host: '127.0.0.1', port: hub.ready.port, method, path: route, ca: hub.ca,
      servername: hub.ready.hostName,
      headers: {'Content-Type': 'application/json', ...headers}, timeout: kBound, agent: false,
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        resolve({status: res.statusCode, body: text ? JSON.parse(text) : null});
      });
    });
    req.on('error', reject);
    req.end(rawBody ?? (body === undefined ? undefined : JSON.stringify(body)));
  });
}

// A phone's certificate request: PKCS#10 on a P-256 key, base64 of its DER.
function certificateRequest() {
  const key = path.join(directory, 'phone-' + Math.random().toString(16).slice(2) + '.key');
  childProcess.execFileSync('openssl', ['ecparam', '-name', 'prime256v1', '-genkey', '-noout',
                                        '-out', key]);
  const der = childProcess.execFileSync('openssl', ['req', '-new', '-key', key, '-subj',
                                                    '/O=CSA', '-outform', 'DER']);
  return der.toString('base64');
}

before(async () => {
  directory = fs.mkdtempSync(path.join(os.tmpdir(), 'hub-simulator-test-'));
  ({child: simulator, ready} = await startSimulator());
  ca = fs.readFileSync(path.join(ready.resources, 'corvana-root-ca.crt'));
});

after(() => {
  if (simulator.exitCode === null) simulator.kill('SIGKILL');
  fs.rmSync(directory, {recursive: true, force: true});
});

test('makes its own root and the app\'s resources folder with it', () => {
  assert.match(ready.hostName, /^[a-z0-9-]+\.corvana-hub\.local$/);
  assert.equal(ready.url, 'https://127.0.0.1:' + ready.port);
  const shipped = fs.readdirSync(process.env.SOURCE_RESOURCES).sort();
  assert.deepEqual(fs.readdirSync(ready.resources).sort(), shipped);
  const root = new crypto.X509Certificate(ca);
  assert.ok(root.ca);
  assert.notDeepEqual(
      ca, fs.readFileSync(path.join(process.env.SOURCE_RESOURCES, 'corvana-root-ca.crt')));
  assert.ok(!fs.readdirSync(ready.resources).some((name) => name.endsWith('.key')));
});

test('serves under a hub certificate issued by that root for its host name', async () => {
  const peer = await new Promise((resolve, reject) => {
    const socket = tls.connect({host: '127.0.0.1', port: ready.port, ca,
                                servername: ready.hostName}, () => {
      const certificate = socket.getPeerX509Certificate();
      socket.end();
      resolve(certificate);
    });
    socket.on('error', reject);
  });
  assert.equal(peer.checkHost(ready.hostName), ready.hostName);
  assert.ok(peer.checkIssued(new crypto.X509Certificate(ca)));
});

test('gives its setup facts, with the demo world\'s Thread network in its dataset', async () => {
  const {status, body} = await request('GET', '/api/setup');
  assert.equal(status, 200);
  assert.equal(body.fabricId, 'c0a1');
  assert.equal(body.hubNodeId, '1');
  assert.equal(body.controllerId, ready.controllerId);
  assert.equal(body.thread.extendedPanId, 'dead00beef00cafe');
  // Extended PAN id TLV: type 2, length 8 (Thread's Operational Dataset encoding).
  assert.ok(body.thread.dataset.includes('0208dead00beef00cafe'));
  assert.match(body.thread.borderAgentId, /^[0-9a-f]{32}$/);
  // The border router the demo world's setup screens list in their Thread scan.
  assert.equal(body.thread.extendedAddress, '1a2b3c4d5e6f7081');
});

test('advertises its border router with the extended address and id of its facts', async () => {
  // avahi-publish stand-ins that write down their arguments: nothing reaches a real network.
  const home = fs.mkdtempSync(path.join(directory, 'advertised-'));
  const bin = path.join(home, 'bin');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'avahi-publish'),
                   '#!/bin/sh\nprintf \'%s\\n\' "$@" > "$0.$$" && mv "$0.$$" "$0.$$.args"\n' +
                   'echo "Established under name" >&2\nexec sleep 60\n', {mode: 0o755});
  const started = await startSimulator({
    home, advertise: true, env: {...process.env, PATH: bin + ':' + process.env.PATH},
  });
  try {
    const hub = {ready: started.ready,
                 ca: fs.readFileSync(path.join(started.ready.resources, 'corvana-root-ca.crt'))};
    const published = () => fs.readdirSync(bin).filter((name) => name.endsWith('.args'))
        .map((name) => fs.readFileSync(path.join(bin, name), 'utf8').split('\n'));
    const deadline = Date.now() + kBound;
    while (published().length < 2 && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    const meshcop = published().find((args) => args.includes('_meshcop._udp'));
    assert.ok(meshcop, JSON.stringify(published()));
    const {body} = await request('GET', '/api/setup', undefined, {hub});
    for (const [key, value] of [['nn', body.thread.networkName], ['xp', body.thread.extendedPanId],
                                ['xa', body.thread.extendedAddress],
                                ['id', body.thread.borderAgentId]]) {
      assert.ok(meshcop.includes(key + '=' + value), key + ' in ' + JSON.stringify(meshcop));
    }
  } finally {
    const exited = new Promise((resolve) => started.child.on('exit', resolve));
    started.child.kill('SIGTERM');
    await exited;
  }
});

test('signs the phone\'s two requests into the credentials object', async () => {
  const {status, body} = await request('POST', '/api/credentials', {
    fabricId: 'c0a1', controllerCsr: certificateRequest(), deviceSignerCsr: certificateRequest(),
  });
  assert.equal(status, 200, JSON.stringify(body));
  assert.deepEqual(Object.keys(body).sort(), [
    'commissioner_node_id', 'controller_icac', 'controller_noc', 'controller_node_id',
    'fabric_id', 'ipk', 'rcac',
  ]);
  assert.equal(body.fabric_id, 'c0a1');
  assert.equal(Buffer.from(body.ipk, 'base64').length, 16);
});

test('refuses malformed requests with HTTP errors and goes on serving', async () => {
  const good = () => ({
    fabricId: 'c0a1', controllerCsr: certificateRequest(), deviceSignerCsr: certificateRequest(),
  });
  const cases = [
    ['a request that is not a certificate request', 'POST', '/api/credentials',
     {...good(), controllerCsr: Buffer.from('not a request').toString('base64')}, 400],
    ['a request that is not base64', 'POST', '/api/credentials',
     {...good(), deviceSignerCsr: 'not base64!'}, 400],
    ['another fabric', 'POST', '/api/credentials', {...good(), fabricId: 'beef'}, 400],
    ['a truncated body', 'POST', '/api/credentials', {raw: '{"fabricId": "c0a1", "contr'}, 400],
    ['a body that is not an object', 'POST', '/api/devices', {raw: '[1, 2]'}, 400],
    ['a device without a node id', 'POST', '/api/devices', {name: 'Lamp'}, 400],
    ['a device without a name', 'POST', '/api/devices', {nodeId: '7'}, 400],
    ['a body too large', 'POST', '/api/devices', {raw: 'x'.repeat(100 * 1024)}, 413],
    ['an unknown path', 'GET', '/api/nothing', undefined, 404],
    ['a wrong method', 'DELETE', '/api/setup', undefined, 405],
  ];
  for (const [what, method, route, body, expected] of cases) {
    const options = body && body.raw !== undefined ? {rawBody: body.raw} : {};
    const answer = await request(method, route, options.rawBody ? undefined : body, options);
    assert.equal(answer.status, expected, what + ': ' + JSON.stringify(answer.body));
    assert.equal(typeof answer.body.error, 'string', what);
  }
  // A body cut off by the client going away mid-request.
  await new Promise((resolve) => {
    const req = https.request({host: '127.0.0.1', port: ready.port, method: 'POST', ca,
                               path: '/api/devices', servername: ready.hostName,
                               headers: {'Content-Length': '1000'}});
    req.on('error', () => resolve());
    req.write('{"nodeId": "2"');
    setTimeout(() => {
      req.destroy();
      resolve();
    }, 100);
  });
  // Bytes that are not TLS at all.
  await new Promise((resolve) => {
    const socket = net.connect(ready.port, '127.0.0.1', () => {
      socket.end('GET / HTTP/1.1\r\n\r\n');
    });
    socket.on('close', resolve);
    socket.on('error', resolve);
  });
  assert.equal((await request('GET', '/api/setup')).status, 200);
  assert.deepEqual((await request('GET', '/api/devices')).body, []);
});

test('records reported devices and streams an event for each, between heartbeats', async () => {
  const events = [];
  let stream;
  const seen = (test) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no such event: ' + JSON.stringify(events))),
                             kBound);
    const check = () => {
      if (!test()) return;
      clearTimeout(timer);
      resolve();
    };
    stream.on('data', check);
    check();
  });
  await new Promise((resolve, reject) => {
    https.get({host: '127.0.0.1', port: ready.port, path: '/api/events', ca,
               servername: ready.hostName}, (res) => {
      assert.equal(res.statusCode, 200);
      assert.equal(res.headers['content-type'], 'text/event-stream');
      stream = res;
      let buffer = '';
      res.setEncoding('utf8');
      res.on('data', (text) => {
        buffer += text;
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const lines = buffer.slice(0, end).split('\n');
          buffer = buffer.slice(end + 2);
          const field = (name) => lines.find((l) => l.startsWith(name + ': '))
              ?.slice(name.length + 2);
          events.push({event: field('event'), data: JSON.parse(field('data'))});
        }
      });
      resolve();
    }).on('error', reject);
  });
  await seen(() => events.filter((e) => e.event === 'heartbeat').length >= 2);

  const reported = await request('POST', '/api/devices',
                                 {nodeId: '2', name: 'Porch light', road: 'direct'});
  assert.equal(reported.status, 201);
  assert.equal(reported.body.nodeId, '2');
  await seen(() => events.some((e) => e.event === 'device'));
  const device = events.find((e) => e.event === 'device').data;
  assert.deepEqual(device, reported.body);
  assert.deepEqual((await request('GET', '/api/devices')).body, [reported.body]);
  stream.destroy();
});

test('exits 0 on SIGTERM with a stream open', async () => {
  await new Promise((resolve) => {
    https.get({host: '127.0.0.1', port: ready.port, path: '/api/events', ca,
               servername: ready.hostName}, (res) => {
      res.on('error', () => {});
      res.resume();
      resolve();
    });
  });
  const exited = new Promise((resolve) => simulator.on('exit', (code, signal) =>
    resolve({code, signal})));
  simulator.kill('SIGTERM');
  assert.deepEqual(await exited, {code: 0, signal: null});
});

