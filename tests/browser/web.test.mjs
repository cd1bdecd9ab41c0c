// bh35q-web in a real browser: Debian's chromium, driven by playwright-core, against a real
// bh35q-web and a real PostgreSQL with records pushed by the real bh35q-cli from two
// stations (scripts/browser-tests.sh starts them and names them in the environment).
//
//   BH35Q_WEB_URL          https://127.0.0.1:PORT of bh35q-web (its certificate is the test's own)
//   BH35Q_READER           a login granted the database's reader role, and its password in
//   BH35Q_READER_PASSWORD
//   BH35Q_RECORDS          how many records the server holds
//   BH35Q_STATION_A, _B    the two stations' ids
//   BH35Q_SHOTS            the folder for screenshots; BH35Q_DOCS the one for the README's
//   PGHOST, PGPORT, PGUSER, PGDATABASE   the database's owner, for psql (the forged record)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, copyFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const base = process.env.BH35Q_WEB_URL;
const reader = process.env.BH35Q_READER;
const password = process.env.BH35Q_READER_PASSWORD;
const records = Number(process.env.BH35Q_RECORDS);
const stationA = process.env.BH35Q_STATION_A;
const stationB = process.env.BH35Q_STATION_B;
const shots = process.env.BH35Q_SHOTS;
const docs = process.env.BH35Q_DOCS;
assert.ok(base && reader && password && records > 50 && stationA && stationB && shots, 'run by scripts/browser-tests.sh');
mkdirSync(shots, { recursive: true });

// Every wait of a step is bounded: Playwright's own time limit, shorter than the test's.
const StepLimit = 15000;
let profile, context, page;
const dialogs = [];

before(async () => {
  profile = mkdtempSync(join(tmpdir(), 'bh35q-chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    ignoreHTTPSErrors: true,  // bh35q-web's certificate is the test's own
    acceptDownloads: true,
    locale: 'en-US',
    viewport: { width: 1280, height: 900 },
  });
  context.setDefaultTimeout(StepLimit);
  page = context.pages()[0] ?? await context.newPage();
  page.on('dialog', async (d) => { dialogs.push(d.message()); await d.dismiss(); });
});

after(async () => {
  await context?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

// A screenshot of the whole page; for the README, the same or what the window shows of it.
async function shot(name, readme, whole = true) {
  await page.screenshot({ path: join(shots, name), fullPage: true });
  if (readme && docs) await page.screenshot({ path: join(docs, readme), fullPage: whole });
}

async function signIn(login, pass) {
  await page.goto(base + '/signin');
  await page.fill('input[name=login]', login);
  await page.fill('input[name=password]', pass);
  await Promise.all([page.waitForLoadState('load'), page.click('form.signin button[type=submit]')]);
}

test('a wrong password is refused with a message', async () => {
  await signIn(reader, 'not the password');
  assert.match(await page.textContent('.message'), /The user name or password is wrong\./);
  assert.equal(page.url(), base + '/signin');
  assert.equal((await context.cookies()).some((c) => c.name === 'bh35q_session'), false);
  await shot('signin-wrong.png');
});

test('signing in gives a session cookie that stays on this site', async () => {
  await signIn(reader, password);
  assert.equal(new URL(page.url()).pathname, '/records');
  const session = (await context.cookies()).find((c) => c.name === 'bh35q_session');
  assert.ok(session, 'a session cookie');
  assert.match(session.value, /^[0-9a-f]{64}$/);
  assert.equal(session.secure, true);
  assert.equal(session.httpOnly, true);
  assert.equal(session.sameSite, 'Strict');
  assert.equal(session.path, '/');
  assert.equal(session.expires, -1, 'gone with the browser');
});

test('every page carries the security headers', async () => {
  for (const path of ['/records', '/signin', '/style.css', '/no-such-page']) {
    const response = await page.request.get(base + path, { maxRedirects: 0 });
    const h = response.headers();
    assert.equal(h['content-security-policy'],
      "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; frame-ancestors 'none'", path);
    assert.equal(h['x-content-type-options'], 'nosniff', path);
    assert.equal(h['referrer-policy'], 'same-origin', path);
    assert.equal(h['strict-transport-security'], 'max-age=31536000', path);
    assert.equal(h['cache-control'], path === '/style.css' ? 'max-age=3600' : 'no-store', path);
  }
});

test('the list pages through every record, 50 at a time', async () => {
  await page.goto(base + '/records');
  assert.equal(await page.textContent('p.count'), `1–50 of ${records}`);
  assert.equal(await page.locator('table.records tbody tr').count(), 50);
  await shot('records.png', 'web-records.png', false);
  const seen = new Set(await page.locator('table.records tbody tr td:first-child a').evaluateAll(
    (links) => links.map((a) => a.getAttribute('href'))));
  const counts = [];
  while (await page.locator('a[rel=next]').count() > 0) {
    await Promise.all([page.waitForLoadState('load'), page.click('a[rel=next]')]);
    counts.push(await page.textContent('p.count'));
    for (const href of await page.locator('table.records tbody tr td:first-child a').evaluateAll(
      (links) => links.map((a) => a.getAttribute('href')))) {
      assert.ok(!seen.has(href), `${href} shown twice`);
      seen.add(href);
    }
  }
  assert.equal(seen.size, records);
  assert.equal(counts[0], `51–${Math.min(100, records)} of ${records}`);
});

test('a filter narrows the list and the link keeps it', async () => {
  await page.goto(base + '/records');
  await page.fill('input[name=tag]', 'PS4-FT101');
  await page.selectOption('select[name=result]', 'done');
  await Promise.all([page.waitForLoadState('load'), page.click('form.filter button[type=submit]')]);
  const url = new URL(page.url());
  assert.equal(url.searchParams.get('tag'), 'PS4-FT101');
  const count = await page.textContent('p.count');
  const m = count.match(/^1–(\d+) of (\d+)$/);
  assert.ok(m, count);
  assert.ok(Number(m[2]) > 0 && Number(m[2]) < records, count);
  for (const tag of await page.locator('table.records tbody tr td:nth-child(4)').allTextContents())
    assert.equal(tag, 'PS4-FT101');
  // The text search folds Czech letters as the program does.
  await page.goto(base + '/records?text=' + encodeURIComponent('čerpadlo žďár'));
  assert.match(await page.textContent('p.count'), /^1–\d+ of \d+$/);
  assert.equal(await page.locator('table.records tbody tr td:nth-child(4)').first().textContent(), 'ČERPADLO ŽĎÁR 2');
});

test('a record shows both states, its writes and its chain', async () => {
  await page.goto(base + '/records?tag=PS4-FT101');
  await Promise.all([page.waitForLoadState('load'), page.locator('table.records tbody tr td:first-child a').first().click()]);
  assert.match(new URL(page.url()).pathname, /^\/records\/[0-9a-f-]{36}\/\d+$/);
  assert.match(await page.textContent('h1'), /^Record no\. \d+ – /);
  assert.equal(await page.textContent('table.states thead th:nth-child(2)'), 'As found');
  assert.ok(await page.locator('tr.changed').count() >= 1, 'the changed settings marked');
  assert.ok(await page.locator('table.writes tbody tr').count() >= 1);
  assert.equal(await page.textContent('.chain'), 'verified');
  assert.match(await page.textContent('table.seal code'), /^[0-9a-f]{64}$/);
  await shot('record.png', 'web-record.png');
});

test('the certificate is the one-page report, as a PDF', async () => {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('a.certificate')]);
  const file = join(profile, 'certificate.pdf');
  await download.saveAs(file);
  copyFileSync(file, join(shots, 'certificate.pdf'));
  const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
  assert.match(text, /Configuration report of the RD14 mathematical unit/);
  assert.match(text, /Tag PS4-FT101/);
  assert.match(text, /History record no\. \d+/);
  assert.match(text, /Settings As found As left/);
  assert.match(text, /Technician – name, date and signature/);
  assert.match(execFileSync('pdfinfo', [file], { encoding: 'utf8' }), /Pages:\s+1\n/);
});

test("a tag's page shows every visit with what changed", async () => {
  await page.click('table.facts a[href^="/tags/"]');
  await page.waitForLoadState('load');
  assert.equal(await page.textContent('h1'), 'Tag PS4-FT101');
  const visits = await page.locator('table.visits tbody tr').count();
  assert.ok(visits >= 2, `${visits} visits`);
  assert.match(await page.locator('table.visits tbody tr ul.changes li').first().textContent(), /→/);
});

test('the export downloads the filtered list as CSV', async () => {
  await page.goto(base + '/records?station=' + stationB);
  const shown = Number((await page.textContent('p.count')).match(/of (\d+)$/)[1]);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('a.export')]);
  const file = join(profile, 'records.csv');
  await download.saveAs(file);
  const csv = readFileSync(file, 'utf8');
  assert.ok(csv.startsWith('\uFEFFid,started,ended,tool,command,operator,host,'), csv.slice(0, 80));
  const rows = parseCsv(csv.slice(1));
  const header = rows.shift();
  assert.equal(header.at(-1), 'station');
  assert.equal(rows.length, shown);
  for (const row of rows) {
    assert.equal(row.length, header.length);
    assert.equal(row.at(-1), stationB);
  }
});

test('a tag that is markup is shown as text and runs nothing', async () => {
  await page.goto(base + '/records?tag=' + encodeURIComponent('<script>alert(1)</script>'));
  const cell = page.locator('table.records tbody tr td:nth-child(4)').first();
  assert.equal(await cell.textContent(), '<script>alert(1)</script>');
  await Promise.all([page.waitForLoadState('load'), page.locator('table.records tbody tr td:first-child a').first().click()]);
  assert.equal(await page.locator('table.facts a[href^="/tags/"]').textContent(), '<script>alert(1)</script>');
  await page.click('table.facts a[href^="/tags/"]');
  await page.waitForLoadState('load');
  assert.equal(await page.textContent('h1'), 'Tag <script>alert(1)</script>');
  assert.deepEqual(dialogs, [], 'no dialog opened');
});

test('a record altered on the server shows its chain broken', async () => {
  await page.goto(base + '/records?station=' + stationA);
  const href = await page.locator('table.records tbody tr td:first-child a').nth(2).getAttribute('href');
  const [, station, id] = href.match(/^\/records\/([0-9a-f-]{36})\/(\d+)$/);
  // The database's owner, the guards off for the one statement: what no login of the history can do.
  execFileSync('psql', ['-v', 'ON_ERROR_STOP=1', '-q', '-c',
    'ALTER TABLE bh35q.records DISABLE TRIGGER USER; ' +
    `UPDATE bh35q.records SET operator = 'someone else' WHERE station = '${station}' AND local_id = ${id}; ` +
    'ALTER TABLE bh35q.records ENABLE TRIGGER USER']);
  await page.goto(base + href);
  assert.equal(await page.textContent('.chain'), 'broken: its content on the server does not give its hash');
  await shot('record-broken.png');
});

test('pages are in Czech when chosen, and the choice is kept', async () => {
  await page.goto(base + '/records');
  await Promise.all([page.waitForLoadState('load'), page.click('form.language button[value=cs]')]);
  assert.equal(new URL(page.url()).pathname, '/records');
  assert.equal(await page.getAttribute('html', 'lang'), 'cs');
  assert.equal(await page.textContent('h1'), 'Záznamy');
  assert.match(await page.textContent('p.count'), new RegExp(`^1–50 z ${records}$`));
  await page.goto(base + '/records?tag=PS4-FT101');
  assert.equal(await page.textContent('table.records thead th:nth-child(7)'), 'Výsledek');
  await shot('records-cs.png');
  await Promise.all([page.waitForLoadState('load'), page.click('form.language button[value=en]')]);
  assert.equal(await page.textContent('h1'), 'Records');
});

test('after signing out, "back" shows no data', async () => {
  await page.goto(base + '/records');
  assert.equal(await page.locator('table.records tbody tr').count(), 50);
  await Promise.all([page.waitForLoadState('load'), page.click('header form[action="/signout"] button')]);
  assert.equal(new URL(page.url()).pathname, '/signin');
  assert.match(await page.textContent('.message'), /You have signed out\./);
  assert.equal((await context.cookies()).some((c) => c.name === 'bh35q_session'), false);
  await page.goBack();
  await page.waitForLoadState('load');
  assert.equal(await page.locator('table.records').count(), 0, 'no records after going back');
  assert.equal(new URL(page.url()).pathname, '/signin');
});

// RFC 4180: quoted fields with doubled quotes, CRLF between rows.
function parseCsv(text) {
  const rows = [];
  let row = [], field = '', quoted = false;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { field += '"'; ++i; }
      else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') { row.push(field); field = ''; }
    else if (c === '\r' && text[i + 1] === '\n') { row.push(field); rows.push(row); row = []; field = ''; ++i; }
    else field += c;
  }
  if (field !== '' || row.length) { row.push(field); rows.push(row); }
  return rows;
}
