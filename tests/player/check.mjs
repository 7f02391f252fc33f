#!/usr/bin/env node
// Plays every registered player case in Ruffle (headless Chromium, one browser
// for all) and checks what the tests asked for: colours of stage pixels on
// given frames, and the text the movie traced.
//
//   node check.mjs --render DIR --cases DIR --out DIR [--verbose] [--timeout S]
//
// --render: a copy of shared/tools/render with its npm packages installed;
// --cases: the folder AddPlayerCase writes (manifest.jsonl and NAME.swf);
// --out: pictures and trace texts of this run, kept to look at failures.
//
// Prints one line per check that does not hold, then "N passed, N failed".
// Exit 0 when every case holds, 1 otherwise, 77 (skipped) when there is no
// browser, except under CI=true, where a missing browser is a fault.

import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const SKIPPED = 77;
const tool = 'player_check';

function usage(msg) {
  if (msg) console.error(`${tool}: ${msg}`);
  console.error('usage: node check.mjs --render DIR --cases DIR --out DIR [--verbose] [--timeout S]');
  process.exit(2);
}

function parseArgs(argv) {
  const o = { render: null, cases: null, out: null, verbose: false, timeout: 60 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const val = () => { if (i + 1 >= argv.length) usage(`${a} needs a value`); return argv[++i]; };
    if (a === '--render') o.render = path.resolve(val());
    else if (a === '--cases') o.cases = path.resolve(val());
    else if (a === '--out') o.out = path.resolve(val());
    else if (a === '--timeout') { o.timeout = Number(val()); if (!(o.timeout > 0)) usage('--timeout must be > 0'); }
    else if (a === '--verbose' || a === '-v') o.verbose = true;
    else usage(`unknown argument ${a}`);
  }
  if (!o.render || !o.cases || !o.out) usage('--render, --cases and --out are needed');
  return o;
}

// The browser the render tools will start: $CHROMIUM, else the first of these on PATH.
function findBrowser() {
  const executable = (f) => { try { fs.accessSync(f, fs.constants.X_OK); return true; } catch { return false; } };
  if (process.env.CHROMIUM) return executable(process.env.CHROMIUM) ? process.env.CHROMIUM : null;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome'])
    for (const dir of (process.env.PATH || '').split(path.delimiter))
      if (dir && executable(path.join(dir, name))) return path.join(dir, name);
  return null;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A case line as AddPlayerCase writes it; the name also names our files.
function validCase(c) {
  const int = (v, min) => Number.isInteger(v) && v >= min;
  return typeof c.name === 'string' && /^[A-Za-z0-9_][A-Za-z0-9_.-]*$/.test(c.name) && c.swf === `${c.name}.swf` &&
    int(c.size, 0) && int(c.crc32, 0) && Array.isArray(c.probes) &&
    c.probes.every((p) => int(p.frame, 1) && int(p.x, 0) && int(p.y, 0) && /^#[0-9A-F]{6}$/i.test(p.rgb) &&
      int(p.tolerance, 0)) &&
    (c.trace === undefined || (typeof c.trace === 'string' && int(c.traceFrames, 1)));
}

// The cases of the manifest, one per name. A name registered twice with other
// contents is a fault of the tests (one case would hide the other).
function readCases(casesDir) {
  const file = path.join(casesDir, 'manifest.jsonl');
  if (!fs.existsSync(file)) throw new Error(`no player cases: ${file} is missing (did the case writers run?)`);
  const byName = new Map();
  const problems = [];
  for (const [i, line] of fs.readFileSync(file, 'utf8').split('\n').entries()) {
    if (!line.trim()) continue;
    let c;
    try { c = JSON.parse(line); } catch (e) { problems.push(`${file}:${i + 1}: ${e.message}`); continue; }
    if (!validCase(c)) {
      problems.push(`${file}:${i + 1}: not a case line`);
      continue;
    }
    const seen = byName.get(c.name);
    if (seen && seen.line !== line) problems.push(`case ${c.name} is registered twice: at ${seen.where} and at ${c.where}`);
    else if (!seen) byName.set(c.name, { ...c, line });
  }
  if (problems.length) throw new Error(problems.join('\n'));
  if (!byName.size) throw new Error(`no player cases in ${file}`);
  return [...byName.values()];
}

// One probe against a decoded picture ({width, height, data: RGBA}); null when it holds.
function probeFailure(png, p) {
  if (p.x >= png.width || p.y >= png.height) return `pixel (${p.x},${p.y}) is off the ${png.width}x${png.height} picture`;
  const i = (p.y * png.width + p.x) * 4;
  const got = [png.data[i], png.data[i + 1], png.data[i + 2]];
  const want = [1, 3, 5].map((k) => parseInt(p.rgb.slice(k, k + 2), 16));
  const diff = Math.max(...got.map((v, k) => Math.abs(v - want[k])));
  if (diff <= p.tolerance) return null;
  const hex = '#' + got.map((v) => v.toString(16).padStart(2, '0')).join('').toUpperCase();
  return `pixel (${p.x},${p.y}): expected ${p.rgb} within ${p.tolerance}, got ${hex} (off by ${diff})`;
}

// Expected against played trace text; null when they are the same.
function traceFailure(want, got) {
  if (want === got) return null;
  const w = want.split('\n'), g = got.split('\n');
  let k = 0;
  while (k < w.length && k < g.length && w[k] === g[k]) k++;
  const show = (lines) => (k < lines.length - 1 || lines[k] ? JSON.stringify(lines[k]) : 'nothing more');
  const count = (s) => (s.match(/\n/g) || []).length + (s && !s.endsWith('\n') ? 1 : 0);
  const hint = want && !want.endsWith('\n') ? '; the expected text lacks its last "\\n"' : '';
  return `trace line ${k + 1}: expected ${show(w)}, got ${show(g)} ` +
    `(${count(want)} lines expected, ${count(got)} traced${hint})`;
}

async function main() {
  const o = parseArgs(process.argv.slice(2));
  const t0 = Date.now();
  const browser = findBrowser();
  if (!browser) {
    console.log(`${tool}: skipped: no chromium (install Debian's chromium or set CHROMIUM)`);
    if (process.env.CI === 'true') { console.log(`${tool}: CI installs chromium, so its absence is a fault`); return 1; }
    return SKIPPED;
  }
  const cases = readCases(o.cases);
  const playerJs = path.join(o.render, 'player.mjs');
  if (!fs.existsSync(path.join(o.render, 'node_modules', '@ruffle-rs', 'ruffle')))
    throw new Error(`the render tools are not installed in ${o.render} (build the player_render target)`);
  const player = await import(pathToFileURL(playerJs).href);
  const { PNG } = createRequire(path.join(o.render, 'package.json'))('pngjs');

  fs.rmSync(o.out, { recursive: true, force: true });
  fs.mkdirSync(o.out, { recursive: true });

  // What the cases need played: each movie once for the pictures of all the
  // frames they probe, and once for each trace length asked for.
  const jobs = new Map();
  const job = (key, make) => { if (!jobs.has(key)) jobs.set(key, make()); return jobs.get(key); };
  const failures = new Map(cases.map((c) => [c.name, []]));
  // One line per failure: the player's messages run over several lines.
  const fail = (c, kind, text) => failures.get(c.name).push({ kind, text: text.trim().replace(/\s*\n\s*/g, ' | ') });
  const needs = [];
  for (const c of cases) {
    const swf = path.join(o.cases, c.swf);
    let bytes;
    try { bytes = fs.readFileSync(swf); } catch (e) { fail(c, 'play', `cannot read ${swf}: ${e.code || e.message}`); continue; }
    if (bytes.length !== c.size || crc32(bytes) !== c.crc32) {
      fail(c, 'play', `${swf} is not the movie its case line describes (the name is registered twice?)`);
      continue;
    }
    const sha = crypto.createHash('sha256').update(bytes).digest('hex');
    for (const f of [...new Set(c.probes.map((p) => p.frame))]) {
      const j = job(`render ${sha}`, () => ({ kind: 'render', inFile: swf, pictures: new Map() }));
      if (!j.pictures.has(f)) j.pictures.set(f, path.join(o.out, `${c.name}.f${f}.png`));
      needs.push({ c, j, frame: f, probes: c.probes.filter((p) => p.frame === f) });
    }
    if (typeof c.trace === 'string') {
      const j = job(`trace ${sha} ${c.traceFrames}`, () => ({ kind: 'trace', inFile: swf, frames: c.traceFrames,
        outFile: path.join(o.out, `${c.name}.trace.txt`) }));
      needs.push({ c, j, trace: c.trace });
    }
  }

  const items = [...jobs.values()];
  const base = player.parseCommonArgs([], usage, { timeout: o.timeout, verbose: o.verbose });
  let played = 0;
  if (items.length) {
    process.env.CHROMIUM = browser;
    await player.runMovies({
      tool, opt: base, items,
      runOne: async (b, server, item, log) => {
        const frames = item.kind === 'render' ? [...item.pictures.keys()].sort((x, y) => x - y) : [item.frames];
        const opt = { ...base, frames: frames[0], stopOnQuit: item.kind === 'trace' };
        const t = Date.now();
        item.result = await player.playMovie(b, server, item.inFile, opt, log, tool, async (page, info) => {
          if (item.kind === 'trace') {
            fs.writeFileSync(item.outFile, info.traces.map((s) => s + '\n').join(''));
            return info;
          }
          // Later frames of the same play: the clock goes on in the same
          // 16 ms animation frames to where a play of that many frames would
          // stop, which shows what a fresh play would. (Player errors of
          // those frames come too late to be counted.)
          const fps = info.md.frameRate > 0 ? info.md.frameRate : 12;
          const due = (f) => 16 * Math.ceil((f * 1000 / fps + 0.5) / 16);
          let at = info.playedMs;
          for (const f of frames) {
            for (; at < due(f); at += 16) await page.clock.runFor(16);
            await page.locator('#player').screenshot({ path: item.pictures.get(f), animations: 'disabled',
              timeout: 15000 });
          }
          return info;
        });
        played++;
        log(`${path.basename(item.inFile)} ${item.kind} of frame${frames.length > 1 ? 's' : ''} ` +
          `${frames.join(', ')}: ${Date.now() - t} ms`);
      },
      onError: (item, msg) => { item.error = msg; },
    });
  }

  const complained = new Set();
  for (const n of needs) {
    const { c, j } = n;
    if (j.error) { fail(c, 'play', `${j.kind === 'render' ? `frame ${n.frame}` : 'trace'}: ${j.error}`); continue; }
    const info = j.result;
    if (!c.allowPlayerErrors && !complained.has(c.name)) {
      const errs = [...info.ruffleErrors, ...info.warnings];
      if (errs.length) { fail(c, 'check', `the player reported: ${errs.join('; ')}`); complained.add(c.name); }
    }
    if (n.probes) {
      const picture = j.pictures.get(n.frame);
      const png = PNG.sync.read(fs.readFileSync(picture));
      for (const p of n.probes) {
        const f = probeFailure(png, p);
        if (f) fail(c, 'check', `frame ${p.frame} ${f}; picture ${picture}`);
      }
    } else {
      const got = info.traces.map((s) => s + '\n').join('');
      const f = traceFailure(n.trace, got);
      const how = info.quit ? `stopped by quit after ${info.playedMs} ms` : `played ${info.playedMs} ms`;
      if (f) fail(c, 'check', `${f}, ${how}; text ${j.outFile}`);
    }
  }

  let passed = 0, failed = 0;
  for (const c of cases) {
    const fs_ = failures.get(c.name);
    const checks = fs_.filter((f) => f.kind === 'check');
    if (c.expectFailure) {
      // Only a check that did not hold counts: a movie that would not play proves nothing.
      if (checks.length && checks.length === fs_.length) {
        passed++;
        if (o.verbose) console.log(`ok ${c.name} fails as it should: ${checks[0].text}`);
      } else {
        failed++;
        if (!fs_.length) console.log(`FAIL ${c.name}: should fail, but every check held (registered at ${c.where})`);
        for (const f of fs_.filter((f) => f.kind !== 'check'))
          console.log(`FAIL ${c.name}: should fail a check, but ${f.text} (registered at ${c.where})`);
      }
    } else if (fs_.length) {
      failed++;
      for (const f of fs_) console.log(`FAIL ${c.name}: ${f.text} (registered at ${c.where})`);
    } else {
      passed++;
    }
  }
  console.log(`${tool}: ${cases.length} cases, ${played} of ${items.length} plays done, ` +
    `${((Date.now() - t0) / 1000).toFixed(1)} s; pictures and traces in ${o.out}`);
  console.log(`${passed} passed, ${failed} failed`);
  return failed ? 1 : 0;
}

main().then((code) => process.exit(code), (e) => {
  console.error(`${tool}: ${e && e.message ? e.message : e}`);
  process.exit(1);
});
