// What a progress bar showed, frame by frame, in the application's page:
// the value it was given (aria-valuenow), the share of the track its fill
// covered, and its text.
//
//   await recordBars(app.browser, '.save-loading');   // before the work starts
//   ... the work ...
//   const seen = await recordedBars(app.browser, '.save-loading');
//   // [{t, value, width, text}], one entry per change, while the bar was shown
export function recordBars(browser, selector) {
  return browser.execute((sel) => {
    window.__bars ??= {};
    const rec = (window.__bars[sel] = []);
    const t0 = performance.now();
    const sample = () => {
      if (window.__bars[sel] !== rec) return;
      const box = [...document.querySelectorAll(sel)].find((e) => e.offsetParent !== null);
      const bar = box?.matches('[role=progressbar]') ? box : box?.querySelector('[role=progressbar]');
      if (bar) {
        const inner = bar.querySelector('.el-progress-bar__inner');
        const outer = bar.querySelector('.el-progress-bar__outer');
        const entry = {
          t: Math.round(performance.now() - t0),
          value: Number(bar.getAttribute('aria-valuenow')),
          width: Math.round((100 * inner.getBoundingClientRect().width) / outer.getBoundingClientRect().width),
          text: bar.querySelector('.el-progress__text, .el-progress-bar__innerText')?.textContent.trim() ?? '',
        };
        const last = rec.at(-1);
        if (!last || last.value !== entry.value || last.width !== entry.width || last.text !== entry.text) rec.push(entry);
      }
      requestAnimationFrame(sample);
    };
    sample();
  }, selector);
}

export function recordedBars(browser, selector) {
  return browser.execute((sel) => window.__bars?.[sel] ?? [], selector);
}
