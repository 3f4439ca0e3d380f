// Whole-process timing of a cold start: from starting CorvanaHub to the first line its bundle
// prints, against bare `node` starting the same file, in turns, in the same run. Prints the
// medians and their ratio.
//
//   node bench/cold-start.mjs <CorvanaHub> <resources folder> [runs]
//
// Each start gets a new home, so nothing of a previous run is reused; one start of each is run
// first and not counted, so both find the files in the page cache.
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [hub, resources, runsText = '15'] = process.argv.slice(2);
if (!hub || !resources) {
  console.error('usage: node bench/cold-start.mjs <CorvanaHub> <resources folder> [runs]');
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

function startHub() {
  const home = mkdtempSync(join(work, 'home-'));
  return timeToFirstLine(hub, [], {
    ...process.env,
    CORVANA_RESOURCES: appResources,
    CORVANA_HOME: home,
  });
}
function startNode() {
  return timeToFirstLine(process.execPath, [bundle], process.env);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

try {
  await startHub();
  await startNode();
  const hubTimes = [];
  const nodeTimes = [];
  for (let i = 0; i < runs; ++i) {
    // In turns, each first every other time, so a drift in the machine's load hits both alike.
    if (i % 2) {
      hubTimes.push(await startHub());
      nodeTimes.push(await startNode());
    } else {
      nodeTimes.push(await startNode());
      hubTimes.push(await startHub());
    }
  }
  const hubMedian = median(hubTimes);
  const nodeMedian = median(nodeTimes);
  // The ratio is the median of each turn's own ratio: the two starts of a turn follow each other
  // and meet the same load, which a machine's load drifting between turns would otherwise add
  // to one median and not the other.
  const ratio = median(hubTimes.map((time, i) => time / nodeTimes[i]));
  console.log(
    `RATIO cold start to the bundle's first line: CorvanaHub ${hubMedian.toFixed(1)} ms, ` +
      `bare node ${nodeMedian.toFixed(1)} ms = ${ratio.toFixed(2)}x ` +
      `(medians of ${runs} starts each; the ratio is the median of the ${runs} turns' ratios)`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
