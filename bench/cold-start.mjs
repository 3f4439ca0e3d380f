// Whole-process timing of a cold start: from starting CorvanaHub to the first line its bundle
// prints, against bare `node` starting the same file, in turns, in the same run. Prints the
// medians and their ratio.
//
//   node bench/cold-start.mjs <CorvanaHub> <resources folder> [runs] [stand-in]
//
// Given the stand-in (bench/ColdStartStandIn.cpp), each turn also starts a copy of the launcher
// with the stand-in in the program's place, and its ratio is printed as well: the launcher and
// the prelude alone, without the program's own start.
//
// Each start gets a new home, so nothing of a previous run is reused; one start of each is run
// first and not counted, so all find the files in the page cache.
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [hub, resources, runsText = '15', standIn] = process.argv.slice(2);
if (!hub || !resources) {
  console.error('usage: node bench/cold-start.mjs <CorvanaHub> <resources folder> [runs] [stand-in]');
  process.exit(2);
}
const runs = Number(runsText);
const bundle = join(dirname(fileURLToPath(import.meta.url)), 'first-line.js');

const work = mkdtempSync(join(tmpdir(), 'corvana-cold-start-'));
const appResources = join(work, 'resources');
mkdirSync(appResources);
copyFileSync(bundle, join(appResources, 'main.jsbundle'));
for (const name of ['Info.plist', 'dcl-paa-roots.pem']) {
  copyFileSync(join(resources, name), join(appResources, name));
}
// The launcher executes the program beside itself, so the stand-in gets a launcher of its own.
let standInHub = null;
if (standIn) {
  const folder = join(work, 'stand-in');
  mkdirSync(folder);
  standInHub = join(folder, 'CorvanaHub');
  copyFileSync(hub, standInHub);
  copyFileSync(standIn, join(folder, 'corvana-hub-app'));
  chmodSync(standInHub, 0o755);
  chmodSync(join(folder, 'corvana-hub-app'), 0o755);
}

// Resolves with the milliseconds from spawning to the first complete line on standard output,
// once the process has exited (so the next start finds the machine quiet).
function timeToFirstLine(command, args, env) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    let firstLine = null;
    let output = '';
    const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'ignore'] });
    child.stdout.on('data', (chunk) => {
      if (firstLine !== null) return;
      output += chunk;
      if (output.includes('\n')) firstLine = process.hrtime.bigint();
    });
    const bound = setTimeout(() => child.kill('SIGKILL'), 30000);
    child.on('error', reject);
    child.on('close', (status) => {
      clearTimeout(bound);
      if (firstLine === null || !output.startsWith('first line')) {
        reject(new Error(`${command} printed no first line (status ${status})`));
      } else {
        resolve(Number(firstLine - started) / 1e6);
      }
    });
  });
}

// Both start without what a machine may add to every Node.js start: an extra certificate file
// (read and parsed before any script runs, 45 ms on the development machine) or options. Either
// costs both starts the same time and so would shrink the ratio by more, the more the machine adds.
const environment = { ...process.env };
delete environment.NODE_EXTRA_CA_CERTS;
delete environment.NODE_OPTIONS;

function startHub(launcher = hub) {
  const home = mkdtempSync(join(work, 'home-'));
  return timeToFirstLine(launcher, [], {
    ...environment,
    CORVANA_RESOURCES: appResources,
    CORVANA_HOME: home,
  });
}
function startNode() {
  return timeToFirstLine(process.execPath, [bundle], environment);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

try {
  const kinds = [
    { start: startNode, times: [] },
    { start: () => startHub(), times: [] },
  ];
  if (standInHub) kinds.push({ start: () => startHub(standInHub), times: [] });
  for (const kind of kinds) await kind.start();
  for (let i = 0; i < runs; ++i) {
    // In turns, each first in its turn as often as the others, so a drift in the machine's load
    // hits all alike.
    for (let k = 0; k < kinds.length; ++k) {
      const kind = kinds[(i + k) % kinds.length];
      kind.times.push(await kind.start());
    }
  }
  const [nodeTimes, hubTimes, standInTimes] = kinds.map((kind) => kind.times);
  // The ratio is the median of each turn's own ratio: the starts of a turn follow each other
  // and meet the same load, which a machine's load drifting between turns would otherwise add
  // to one median and not the other.
  const turnRatio = (times) => median(times.map((time, i) => time / nodeTimes[i]));
  console.log(
    `RATIO cold start to the bundle's first line: CorvanaHub ${median(hubTimes).toFixed(1)} ms, ` +
      `bare node ${median(nodeTimes).toFixed(1)} ms = ${turnRatio(hubTimes).toFixed(2)}x ` +
      `(medians of ${runs} starts each; the ratio is the median of the ${runs} turns' ratios)`);
  if (standInTimes) {
    console.log(
      `  the launcher and the prelude alone, a stand-in program in the app's place: ` +
        `${median(standInTimes).toFixed(1)} ms = ${turnRatio(standInTimes).toFixed(2)}x`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
