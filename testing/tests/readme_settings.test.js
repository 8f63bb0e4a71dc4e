'use strict';
// The root README's table of built-in addresses stays true to the sources:
// every address it lists is one the sources hold, every setting it names is
// one the sources read under that name, and each row says the form its
// settings take.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');

// The text of the product's sources (tests and benchmarks left out).
function sourceText() {
  const parts = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      if (e.name.startsWith('.') || ['build', 'node_modules', 'tests', 'bench', 'fuzz'].includes(e.name)) continue;
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.(cpp|cc|c|h|hpp)$/.test(e.name)) parts.push(fs.readFileSync(p, 'utf8'));
    }
  };
  walk(root);
  return parts.join('\n');
}

// The rows of the table: [component, addresses, settings] cells.
function fallbackRows() {
  const text = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const lines = text.split('\n');
  const head = lines.findIndex((l) => /^\| component \| address \| setting that replaces it/.test(l));
  assert.ok(head >= 0, 'the table of built-in addresses');
  const rows = [];
  for (let i = head + 2; i < lines.length && lines[i].startsWith('|'); i++) {
    rows.push(lines[i].split('|').slice(1, -1).map((c) => c.trim()));
  }
  return rows;
}

const FORM = /\((?:[^()]*; )?(?:a URL|URLs|a base URL|base URLs|`host\[:port\]`|`host:port`|a host name|a comma-separated list of [^)]+)/;
// Backticked words of the settings cell that are not settings.
const NOT_SETTINGS = new Set(['initEngine', 'initCrash', 'sdk', 'ppapi-config']);

test('the README\'s built-in addresses and their settings are the sources\' own, each with its form', () => {
  const sources = sourceText();
  const rows = fallbackRows();
  const engineConfig = fs.readFileSync(path.join(root, 'streaming_engine', 'include', 'yms', 'yms_engine_options.h'), 'utf8');
  assert.ok(rows.length >= 10, `${rows.length} rows`);
  const stale = [];
  for (const [component, addresses, settings] of rows) {
    for (const [, address] of addresses.matchAll(/`([^`]+)`/g)) {
      const host = address.replace(/^[a-z]+:\/\//, '').replace(/\/.*$/, '');
      if (!sources.includes(host)) stale.push(`${component}: ${address} is not in the sources`);
    }
    for (const [, name] of settings.matchAll(/`([A-Za-z_][A-Za-z0-9_-]*)`/g)) {
      if (NOT_SETTINGS.has(name)) continue;
      // A setting is read by its name; the engine's configuration record has fields.
      if (!sources.includes(`"${name}"`) && !new RegExp(`\\b${name}\\b`).test(engineConfig)) {
        stale.push(`${component}: the sources read no setting "${name}"`);
      }
    }
    if (!FORM.test(settings)) stale.push(`${component}: no form given in "${settings}"`);
  }
  assert.deepStrictEqual(stale, []);
});
