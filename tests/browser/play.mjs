// The playground page in a real browser against the real `kiv play`.
import { launch, run, startServer } from './harness.mjs';

await run('browser/play', async (t, kiv) => {
  const srv = await startServer(kiv, 'play');
  const b = await launch();
  try {
    await b.page.goto(srv.url);
    await b.page.evaluate(() => localStorage.clear());
    await b.page.reload();
    t.eq(await b.page.title(), 'Kiv', 'title');
    t.eq(b.consoleErrors, [], 'console errors');
    t.eq(srv.leftovers(), [], 'left in TMPDIR');
  } finally {
    await b.close();
    await srv.stop();
  }
});
