// The playground page in a real browser against the real `kiv play`: defaults, languages and
// their storage, every example clicked and run once, the run shortcut, edits, line numbers,
// refusals that are not JSON, routed replies, server texts kept as text, and the colouring.
import { launch, run, startServer } from './harness.mjs';

const texts = {
  fr: { run: 'Exécuter', result: 'Résultat', exit: 'sortie ', timeout: 'temps dépassé', stopped: 'arrêté', label: 'Source Kiv', lines: 'numéros de ligne', defis: 'Les défis', langage: 'Le langage' },
  en: { run: 'Run', result: 'Result', exit: 'exit ', timeout: 'timed out', stopped: 'stopped', label: 'Kiv source', lines: 'line numbers', defis: 'Challenges', langage: 'The language' },
};

// What the output shows for an example, read from its lesson, which states the outcome: the
// quoted diagnostic, fault line or warning, and the value that `main` returns.
function expected(lesson, lang) {
  const quoted = [...lesson.matchAll(/`([^`]*)`/g)].map((m) => m[1]).filter((s) => /^(kiv: )?main\.kv:\d+:\d+: /.test(s));
  const m = lesson.match(lang === 'fr' ? /`main` rend (\d+)/ : /`main` returns (\d+)/);
  if (quoted.length && m) return quoted.join('\n') + '\n' + texts[lang].exit + m[1];
  if (quoted.length) return quoted.join('\n');
  return m ? texts[lang].exit + m[1] : null;
}

// Examples that cannot reach their outcome until a check being built lands (the same list as
// the server's table test, with the reasons there): each must still miss it.
const pending = new Set([]);

await run('browser/play', async (t, kiv) => {
  const srv = await startServer(kiv, 'play');
  const b = await launch();
  const page = b.page;
  const out = () => page.textContent('#out');
  const src = () => page.inputValue('#src');
  // Runs the editor's text with the button and waits for the button to come back.
  async function runIt(how = 'button') {
    await page.waitForSelector('#run:not([disabled])');
    const reply = page.waitForResponse((r) => r.url().endsWith('/run'));
    if (how === 'button') await page.click('#run');
    else {
      await page.focus('#src');
      await page.keyboard.press(how);
    }
    await reply;
    await page.waitForSelector('#run:not([disabled])');
    return out();
  }
  try {
    await page.goto(srv.url);
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    const table = JSON.parse(await page.textContent('#examples'));

    await t.step('French defaults', async () => {
      t.eq(await page.getAttribute('html', 'lang'), 'fr', 'document language');
      t.eq(await page.title(), 'Kiv', 'title');
      t.eq(await page.textContent('#run'), texts.fr.run, 'run button');
      t.eq(await page.textContent('#result'), texts.fr.result, 'result heading');
      t.eq(await page.getAttribute('#src', 'aria-label'), texts.fr.label, 'editor label');
      t.eq(await page.textContent('#lineslabel'), texts.fr.lines, 'line-number switch');
      t.eq(await page.textContent('#defis'), texts.fr.defis, 'challenges link');
      t.eq(await page.textContent('#langage'), texts.fr.langage, 'language link');
      t.eq(await page.$$eval('#groups button', (bs) => bs.map((x) => x.textContent)), table.map((g) => g.name.fr), 'group buttons');
      t.eq(await src(), table[0].pages[0].src, 'first source in the editor');
      t.eq(await page.textContent('#title'), table[0].pages[0].name.fr, 'first title');
      t.ok(await page.isHidden('#soon'), 'no soon paragraph');
      t.ok(await page.isHidden('#nums'), 'line numbers off');
    });

    await t.step('English and back', async () => {
      await page.click('#en');
      t.eq(await page.getAttribute('html', 'lang'), 'en', 'document language');
      t.eq(await page.textContent('#run'), texts.en.run, 'run button');
      t.eq(await page.textContent('#result'), texts.en.result, 'result heading');
      t.eq(await page.getAttribute('#src', 'aria-label'), texts.en.label, 'editor label');
      t.eq(await page.textContent('#defis'), texts.en.defis, 'challenges link');
      t.eq(await page.textContent('#title'), table[0].pages[0].name.en, 'title');
      t.eq(await page.evaluate(() => localStorage.getItem('kiv-play-lang')), 'en', 'stored language');
      await page.reload();
      t.eq(await page.getAttribute('html', 'lang'), 'en', 'language kept after a reload');
      t.eq(await page.textContent('#run'), texts.en.run, 'run button after a reload');
      await page.click('#fr');
      t.eq(await page.textContent('#run'), texts.fr.run, 'back to French');
      t.eq(await page.evaluate(() => localStorage.getItem('kiv-play-lang')), 'fr', 'stored language');
    });

    // Every example once: groups of even rank in French, the others in English.
    await t.step('every example', async () => {
      for (let gi = 0; gi < table.length; gi++) {
        const lang = gi % 2 === 0 ? 'fr' : 'en';
        await page.click('#' + lang);
        await page.click(`#groups button:nth-child(${gi + 1})`);
        t.eq(await page.textContent('#groups button.on'), table[gi].name[lang], `group ${gi} marked`);
        const pages = table[gi].pages;
        t.eq(await page.$$eval('#pages button', (bs) => bs.map((x) => x.textContent)), pages.map((e) => e.name[lang]), `group ${gi} examples`);
        for (let pi = 0; pi < pages.length; pi++) {
          const ex = pages[pi];
          await page.click(`#pages button:nth-child(${pi + 1})`);
          t.eq(await page.textContent('#title'), ex.name[lang], `${ex.name.en}: title`);
          t.eq(await page.textContent('#lesson'), ex.text[lang].replaceAll('`', ''), `${ex.name.en}: lesson`);
          t.eq(await src(), ex.src, `${ex.name.en}: source`);
          const want = expected(ex.text[lang], lang);
          t.ok(want !== null, `${ex.name.en}: the lesson states an outcome`);
          const shown = await runIt();
          if (pending.has(`${table[gi].name.en}/${ex.name.en}`)) t.ok(shown !== want, `${ex.name.en} (${lang}) reaches its outcome now: take it off the pending list`);
          else t.eq(shown, want, `${ex.name.en} (${lang}): output`);
        }
      }
    });

    await t.step('Control-Enter sends the same request', async () => {
      await page.click('#fr');
      await page.click('#groups button:nth-child(1)');
      await page.click('#groups button:nth-child(2)');
      const seen = [];
      const note = (r) => {
        if (r.url().endsWith('/run')) seen.push({ method: r.method(), lang: r.headers()['x-kiv-lang'], body: r.postData() });
      };
      page.on('request', note);
      const byButton = await runIt();
      const byKeys = await runIt('Control+Enter');
      page.off('request', note);
      t.eq(seen.length, 2, 'two requests');
      t.eq(seen[1], seen[0], 'same request');
      t.eq(seen[0], { method: 'POST', lang: 'fr', body: table[1].pages[0].src }, 'the request');
      t.eq(byKeys, byButton, 'same output');
    });

    await t.step('edits', async () => {
      await page.fill('#src', 'func main() int {\n  return 7\n}\n');
      await page.click('#groups button:nth-child(2)');
      t.eq(await src(), 'func main() int {\n  return 7\n}\n', 'kept on a click of the current group');
      t.eq(await runIt(), 'sortie 7', 'the edited text runs');
      await page.click('#pages button:nth-child(2)');
      t.eq(await src(), table[1].pages[1].src, 'lost on another example');
      await page.fill('#src', 'x');
      await page.click('#groups button:nth-child(3)');
      t.eq(await src(), table[2].pages[0].src, 'lost on another group');
    });

    await t.step('line numbers', async () => {
      await page.fill('#src', 'a\nb\nc');
      await page.click('#lines');
      t.ok(await page.isVisible('#nums'), 'shown');
      t.eq(await page.textContent('#nums'), '1\n2\n3\n', 'one per line');
      t.eq(await page.evaluate(() => localStorage.getItem('kiv-play-lines')), '1', 'stored on');
      await page.reload();
      t.ok(await page.isVisible('#nums'), 'kept after a reload');
      await page.click('#lines');
      t.ok(await page.isHidden('#nums'), 'hidden');
      t.eq(await page.evaluate(() => localStorage.getItem('kiv-play-lines')), '0', 'stored off');
    });

    await t.step('a fragment too long', async () => {
      await page.fill('#src', 'x'.repeat(33 * 1024));
      const shown = await runIt();
      t.ok(shown !== '' && shown !== 'compilation…' && !shown.startsWith('sortie'), `failure text shown: ${shown}`);
      t.ok(await page.isEnabled('#run'), 'button enabled again');
    });

    await t.step('routed replies', async () => {
      const replies = [
        [{ ok: true, timeout: true }, 'fr', texts.fr.timeout],
        [{ ok: true, timeout: true }, 'en', texts.en.timeout],
        [{ ok: true, abort: true }, 'fr', texts.fr.stopped],
        [{ ok: true, abort: true }, 'en', texts.en.stopped],
        [{ ok: true, abort: true, stderr: 'kiv: main.kv:1:1: faute' }, 'fr', 'kiv: main.kv:1:1: faute'],
        [{ ok: true, exit: 3, stderr: 'bruit' }, 'fr', 'sortie 3'],
        [{ ok: true, exit: 42, warn: 'main.kv:3:3: unreachable code' }, 'en', 'main.kv:3:3: unreachable code\nexit 42'],
        [{ ok: false, diag: '<img src=x onerror="window.hit=1">' }, 'fr', '<img src=x onerror="window.hit=1">'],
        [{ ok: true, exit: 0, warn: '<b>w</b>' }, 'en', '<b>w</b>\nexit 0'],
        [{ ok: true, abort: true, stderr: '<i>s</i>' }, 'en', '<i>s</i>'],
      ];
      for (const [reply, lang, want] of replies) {
        await page.route('**/run', (route) => route.fulfill({ status: 200, contentType: 'application/json; charset=utf-8', body: JSON.stringify(reply) }));
        await page.click('#' + lang);
        t.eq(await runIt(), want, `reply ${JSON.stringify(reply)} (${lang})`);
        await page.unroute('**/run');
      }
      t.eq(await page.$$eval('#out *', (els) => els.length), 0, 'no element in the output');
      t.eq(await page.$$eval('img, b, i', (els) => els.length), 0, 'no element made from a server text');
      t.eq(await page.evaluate(() => window.hit), undefined, 'no handler ran');
    });

    await t.step('colouring', async () => {
      await page.fill('#src', '// note\nfunc main() int {\n  s := "a<b"\n  return len(s) + 41\n}\n');
      const spans = await page.$$eval('#paint span', (els) => els.map((e) => [e.className, e.textContent]));
      const has = (cls, text) => t.ok(spans.some(([c, x]) => c === cls && x === text), `span ${cls} ${text}`);
      has('c', '// note');
      has('k', 'func');
      has('f', 'main');
      has('t', 'int');
      has('s', '"a<b"');
      has('f', 'len');
      has('n', '41');
      has('k', ':=');
      has('p', '{');
      t.eq(await page.textContent('#paint'), '// note\nfunc main() int {\n  s := "a<b"\n  return len(s) + 41\n}\n\n', 'painted text is the source');
      const lesson = await page.$$eval('#lesson code span', (els) => els.length);
      t.ok(lesson > 0, 'code spans of the lesson coloured');
    });

    t.eq(b.consoleErrors.filter((e) => !/status of 413/.test(e)), [], 'console errors');
    t.eq([...new Set(b.requests)].sort(), ['GET /', 'POST /run'], 'requests');
    t.eq(srv.leftovers(), [], 'left in TMPDIR');
  } finally {
    await b.close();
    await srv.stop();
  }
});
