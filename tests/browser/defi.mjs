// The challenge page in a real browser against the real `kiv defi`: every challenge revealed
// and played, the score kept across reloads, the banners of each outcome, the language switch.
import { launch, run, startServer } from './harness.mjs';

await run('browser/defi', async (t, kiv) => {
  const srv = await startServer(kiv, 'defi');
  const b = await launch();
  const page = b.page;
  const text = (sel) => page.locator(sel).first().innerText();
  const level = (id) => page.locator(`#levels button[data-id="${id}"]`);
  // Clicks Play and waits for the reply to be shown.
  const play = async () => {
    const reply = page.waitForResponse((r) => new URL(r.url()).pathname === '/run');
    await page.click('#play');
    await reply;
    await page.waitForFunction(() => !document.getElementById('play').disabled);
  };
  const reveal = async () => {
    const reply = page.waitForResponse((r) => new URL(r.url()).pathname === '/solution');
    await page.click('#reveal');
    await (await reply).finished();
    await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
  };
  try {
    await page.goto(srv.url);
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    const levels = await page.evaluate(() => LEVELS.map((l) => ({ id: l.id, hasC: l.hasC, stub: l.stub, cstub: l.cstub || '' })));

    await t.step('start', async () => {
      t.eq(await page.title(), 'Les Défis — Kiv', 'title');
      t.eq(await text('#score'), '0 / 12', 'score at start');
      const acts = await page.evaluate(() =>
        [...document.querySelectorAll('#levels h3')].map((h) => {
          let n = 0;
          for (let e = h.nextElementSibling; e && e.tagName === 'BUTTON'; e = e.nextElementSibling) n++;
          return [h.textContent, n];
        }),
      );
      t.eq(acts, [['Le Kiv pur', 6], ['Le mur, le C', 4], ['Le paquet C', 2]], 'act headings');
    });

    await t.step('every challenge revealed and played', async () => {
      for (let i = 0; i < levels.length; i++) {
        const lv = levels[i];
        await level(lv.id).click();
        await reveal();
        if (lv.id === '07-octets') {
          t.eq(await page.inputValue('#kiv'), '', '07: Reveal leaves the Kiv editor empty');
          t.ok((await page.inputValue('#c')) !== lv.cstub, '07: Reveal fills the C editor');
        }
        await play();
        t.ok((await text('#result')).startsWith('Réussi'), `${lv.id}: pass banner, got ${await text('#result')}`);
        t.eq(await level(lv.id).locator('.dot.done').count(), 1, `${lv.id}: green dot`);
        t.eq(await text('#score'), `${i + 1} / 12`, `${lv.id}: score`);
      }
    });

    await t.step('kept across a reload, played again', async () => {
      await page.reload();
      t.eq(await text('#score'), '12 / 12', 'score after reload');
      t.eq((await page.evaluate(() => JSON.parse(localStorage.getItem('kiv-defi-passed')))).length, 12, 'stored');
      await level('02-fib').click();
      await reveal();
      await play();
      t.eq(await text('#score'), '12 / 12', 'playing again keeps the score');
      await page.click('#restart');
      t.eq(await page.inputValue('#kiv'), levels[1].stub, 'Restart restores the stub');
      t.eq(await text('#result'), '', 'Restart clears the result');
    });

    await t.step('banners', async () => {
      await level('01-compteur').click();
      await page.fill('#kiv', 'func double(n int) int {\n  return n\n}\n');
      await play();
      t.eq(await text('#result .fail'), 'Échec. — sortie 0', 'exit 0 banner');
      await page.fill('#kiv', '');
      await play();
      t.eq(await text('#result .fail'), 'Échec.', 'empty stub banner');
      t.ok((await text('#result pre')).includes('double'), 'empty stub diag');
      await page.fill('#kiv', 'func double(n int) int {\n  for true {\n  }\n  return n\n}\n');
      await play();
      t.eq(await text('#result .fail'), 'temps dépassé', 'timeout banner');
      await level('07-octets').click();
      await page.fill(
        '#c',
        '#include <stdint.h>\n#include <stdio.h>\n#include <stdlib.h>\n' +
          'intptr_t so_somme(uint8_t *buf, intptr_t n) {\n  fputs("panne du shim", stderr);\n  abort();\n}\n',
      );
      await play();
      t.eq(await text('#result .fail'), 'arrêté (panne hôte)', 'abort banner');
      t.eq(await text('#result pre'), 'panne du shim', 'abort stderr');
      await page.fill('#c', '#error <img src=x onerror="window.pwned=1">\n');
      await play();
      t.eq(await page.locator('#result img').count(), 0, 'no element from a diagnostic');
      t.ok((await text('#result pre')).includes('<img src=x onerror="window.pwned=1">'), 'diagnostic as text');
      t.eq(await page.evaluate(() => window.pwned), undefined, 'nothing ran');
    });

    await t.step('language switch', async () => {
      await level('10-vague').click();
      await page.fill('#kiv', 'changed');
      await page.click('#lang');
      t.eq(await text('#langLabel'), 'EN', 'switch label');
      t.eq(await text('#play'), 'Play', 'button text');
      t.eq(await text('#levels h3'), 'Pure Kiv', 'act heading');
      t.eq(await text('#name'), 'The wave', 'level name');
      t.eq(await page.inputValue('#kiv'), levels[9].stub, 'Kiv editor reloaded');
      t.eq(await page.inputValue('#c'), levels[9].cstub, 'C editor reloaded');
      await page.reload();
      t.eq(await text('#reveal'), 'Reveal', 'language kept after reload');
    });

    t.eq(b.consoleErrors, [], 'console errors');
    const own = new Set(['GET /', 'POST /run', 'POST /solution']);
    t.eq(b.requests.filter((r) => !own.has(r)), [], 'requests beside the own routes');
    t.eq(srv.leftovers(), [], 'left in TMPDIR');
  } finally {
    await b.close();
    await srv.stop();
  }
});
