// The page is the window: it fetches the table, then runs the drawing run of
// the module (palettes.js, palettes.wasm) into the canvas, showing every
// repaint, and reports an error in a box as the desktop does.
'use strict';

(function () {
  // Framed by a page of another origin (a host that does not send the
  // policy's frame-ancestors), the page does not run: its buttons would take
  // clicks meant for another site.
  function framedByAnotherOrigin() {
    for (let frame = window; frame !== window.top; frame = frame.parent) {
      try {
        if (frame.parent.location.origin !== location.origin) return true;
      } catch (error) {
        return true;  // another origin's window refuses to be read
      }
    }
    return false;
  }
  const status = document.getElementById('status');
  if (framedByAnotherOrigin()) {
    document.documentElement.dataset.state = 'framed';
    status.textContent = 'palettes runs only as a page of its own.';
    return;
  }

  // The module's file and its digest, as the build names them (the page of
  // one release only ever asks for that release's files).
  const MODULE = 'palettes.wasm';
  const MODULE_INTEGRITY = '';
  // The waits before each new attempt at one of the page's own files that
  // did not arrive (a host being updated file by file has it a moment
  // later), and the message meanwhile: in index.html, whose script asks for
  // this one again as long.
  const RETRY_MS = status.dataset.retryMs.split(' ').map(Number);
  const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });
  // How many of the page's own files are being asked for again.
  let retrying = 0;
  let fetchingTable = false;
  function showStatus() {
    status.textContent = retrying > 0 ? status.dataset.retrying : fetchingTable ? 'Fetching the table\u2026' : '';
  }

  // A file of the page's own that did not arrive (a status, no answer, or a
  // body unequal to its digest): worth asking for again.
  class Missing extends Error {}
  async function withRetries(file, attempt) {
    let counted = false;
    try {
      for (let i = 0; ; i += 1) {
        try {
          return await attempt(i);
        } catch (error) {
          if (!(error instanceof Missing)) throw error;
          if (i === RETRY_MS.length) {
            throw new Error(`The page's file ${file} did not arrive (${error.message}). Reload the page to try again.`);
          }
          if (!counted) {
            counted = true;
            retrying += 1;
            showStatus();
          }
          await sleep(RETRY_MS[i]);
        }
      }
    } finally {
      if (counted) {
        retrying -= 1;
        showStatus();
      }
    }
  }

  // Asked for and compiled at once, while the page is parsed and laid out,
  // not after: the compilation runs beside the page's own work. A host that
  // sends the module without the type application/wasm gets it compiled
  // from its bytes, which the same digest checks.
  const compiled = withRetries(MODULE, async (i) => {
    let response;
    try {
      response = await fetch(MODULE, {
        cache: i === 0 ? 'default' : 'reload',
        ...(MODULE_INTEGRITY ? { integrity: MODULE_INTEGRITY } : {}),
      });
    } catch (error) {
      throw new Missing(error.message);
    }
    if (!response.ok) throw new Missing(`status ${response.status}`);
    const type = (response.headers.get('Content-Type') || '').split(';')[0].trim().toLowerCase();
    if (WebAssembly.compileStreaming && type === 'application/wasm') {
      return WebAssembly.compileStreaming(response);
    }
    let bytes;
    try {
      bytes = await response.arrayBuffer();
    } catch (error) {
      throw new Missing(error.message);
    }
    return WebAssembly.compile(bytes);
  });
  compiled.catch(() => {});  // reported by main()

  // The page's style, loaded again where it did not arrive (the page's HTML
  // loads it before this script runs): the page works without it, but does
  // not look as the window does.
  function loadStyle() {
    const link = document.querySelector('link[rel="stylesheet"]');
    // A style that failed to load may be an empty sheet (Chromium's, for a 404).
    if (!link || (link.sheet && link.sheet.cssRules.length > 0)) return Promise.resolve();
    const href = link.getAttribute('href');
    return withRetries(href, (i) => new Promise((resolve, reject) => {
      const again = document.createElement('link');
      again.rel = 'stylesheet';
      if (link.integrity) again.integrity = link.integrity;
      again.href = `${href}?attempt=${i + 1}`;
      again.onload = () => {
        link.remove();
        resolve();
      };
      again.onerror = () => {
        again.remove();
        reject(new Missing('not loaded'));
      };
      document.head.append(again);
    }));
  }

  // The module's script (the page's HTML loads it before this one), loaded
  // again where it did not arrive.
  function loadGlue() {
    if (typeof createPalettes === 'function') return Promise.resolve();
    const glue = document.getElementById('module-script');
    const src = glue.getAttribute('src');
    return withRetries(src, (i) => new Promise((resolve, reject) => {
      const script = document.createElement('script');
      // A name the browser has not answered before, so no cache holds it.
      script.src = `${src}?attempt=${i + 1}`;
      if (glue.integrity) script.integrity = glue.integrity;
      script.onload = () => (typeof createPalettes === 'function' ? resolve() : reject(new Missing('no module')));
      script.onerror = () => {
        script.remove();
        reject(new Missing('not loaded'));
      };
      document.head.append(script);
    }));
  }

  // The table's name and the download's limits, the desktop's, put in by the
  // build.
  const TABLE = '@PALETTE_TABLE_NAME@';
  // The last whole table, kept in Cache Storage apart from the page's files.
  const TABLE_CACHE = 'palettes-table';
  const MAX_TABLE_BYTES = @PALETTE_DOWNLOAD_MAX_BYTES@;
  const RESPONSE_MS = @PALETTE_DOWNLOAD_ANSWER_MS@;
  const TOTAL_MS = @PALETTE_DOWNLOAD_TOTAL_MS@;

  const startButton = document.getElementById('start');
  const exitButton = document.getElementById('exit');
  const canvas = document.getElementById('image');
  const box = document.getElementById('box');
  const boxMessage = document.getElementById('box-message');
  const boxOk = document.getElementById('box-ok');
  const ended = document.getElementById('ended');
  // A canvas in memory, not on the GPU: the page only ever puts the whole
  // image into it (and tests read it back). WebKitGTK's GPU canvas shares its
  // Skia resource cache with its compositor thread, and its page process
  // crashed now and then when both used it at once (a draw after a reload).
  const context = canvas.getContext('2d', { willReadFrequently: true });

  let module = null;
  let image = null;
  let running = false;
  let stopped = false;
  // Whether "Start" has been pressed since the page loaded: until then, the
  // page may give way to a newer release of itself (see watchReleases).
  let started = false;
  // Clicks that arrive during a run, handled after it as the desktop's event
  // queue does.
  const queued = [];

  // The page's state for tests and the benchmark, read through the DOM.
  function setState(state) {
    document.documentElement.dataset.state = state;
  }

  function paint() {
    const size = module._palettes_width() * module._palettes_height() * 4;
    const at = module._palettes_pixels();
    image.data.set(module.HEAPU8.subarray(at, at + size));
    context.putImageData(image, 0, 0);
  }

  // One task's turn for the browser: it handles input and paints the canvas
  // if a frame is due. A message, unlike setTimeout, is not held back by
  // timer clamping.
  const channel = new MessageChannel();
  const waiting = [];
  channel.port1.onmessage = () => waiting.shift()();
  function yieldToBrowser() {
    return new Promise((resolve) => {
      waiting.push(resolve);
      channel.port2.postMessage(null);
    });
  }

  function showError(message) {
    boxMessage.textContent = message;
    box.showModal();
    boxOk.focus();
  }

  // Runs a drawing run (or the benchmark's floor run) to its end, painting
  // at every repaint. Returns the error message, or null.
  async function run(begin) {
    running = true;
    setState('running');
    try {
      begin();
      for (;;) {
        const step = module._palettes_step();
        paint();
        if (step === 0) return null;
        if (step < 0) return module.UTF8ToString(module._palettes_error());
        await yieldToBrowser();
      }
    } finally {
      running = false;
    }
  }

  // The text of an error that is not the run's own (a trap in the module, an
  // exception in a repaint), ending with a full stop as the run's do.
  function errorText(error) {
    const text = String(error && error.message ? error.message : error);
    return /[.]$/.test(text) || text === '' ? text : text + '.';
  }

  async function start() {
    started = true;
    let error;
    try {
      error = await run(() => module._palettes_start());
    } catch (thrown) {
      error = errorText(thrown);
    }
    if (error !== null) {
      setState('error');
      // The box is modal, as on the desktop: clicks that waited for the run
      // were meant for a window that the box now blocks.
      queued.length = 0;
      showError(error);
      return;
    }
    setState('ready');
    handleQueued();
  }

  function handleQueued() {
    while (queued.length > 0 && !running && !stopped) queued.shift()();
  }

  function exit() {
    // Only a window that a script opened, or one with nothing else in its
    // history, may close itself; elsewhere the browser refuses (and logs
    // that it did), so the page does not ask: it stops and says so.
    if (window.opener !== null || history.length === 1) window.close();
    stopped = true;
    startButton.disabled = true;
    exitButton.disabled = true;
    ended.hidden = false;
    setState('ended');
  }

  function click(action) {
    if (stopped) return;
    if (running) queued.push(action);
    else action();
  }

  box.addEventListener('close', () => {
    if (!stopped) setState('ready');
  });

  // The table, read whole within the limits, or null.
  async function fetchTable() {
    const controller = new AbortController();
    let timer = setTimeout(() => controller.abort(), RESPONSE_MS);
    const total = setTimeout(() => controller.abort(), TOTAL_MS);
    try {
      // Never answered from a cache: the table is the server's or nothing.
      const response = await fetch(TABLE, { cache: 'no-store', signal: controller.signal });
      clearTimeout(timer);
      timer = null;
      if (response.status !== 200 || !response.body) {
        controller.abort();
        return null;
      }
      const reader = response.body.getReader();
      const parts = [];
      let length = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        length += value.length;
        if (length > MAX_TABLE_BYTES) {
          controller.abort();
          return null;
        }
        parts.push(value);
      }
      const body = new Uint8Array(length);
      let offset = 0;
      for (const part of parts) {
        body.set(part, offset);
        offset += part.length;
      }
      return body;
    } catch (error) {
      return null;
    } finally {
      if (timer !== null) clearTimeout(timer);
      clearTimeout(total);
    }
  }

  function install(body) {
    const at = module._palettes_buffer(body.length);
    if (at === 0) return false;  // no memory for it: refused like a bad body
    module.HEAPU8.set(body, at);
    return module._palettes_install_table(body.length) === 1;
  }

  async function openTableCache() {
    try {
      return 'caches' in window ? await caches.open(TABLE_CACHE) : null;
    } catch (error) {
      return null;  // storage refused (private mode, an opaque origin)
    }
  }

  // The table from the server when it arrives whole and passes the check,
  // kept as the last whole table; otherwise the one kept before, if any.
  async function loadTable(fetching) {
    const body = await fetching;
    const cache = await openTableCache();
    // The check of a table is a task of its own, as is keeping it.
    await yieldToBrowser();
    if (body !== null && install(body)) {
      if (cache) {
        await yieldToBrowser();
        try {
          await cache.put(TABLE, new Response(body, { headers: { 'Content-Type': 'text/plain' } }));
        } catch (error) { /* kept next time, perhaps */ }
      }
      return 'fetched';
    }
    if (cache) {
      try {
        const kept = await cache.match(TABLE);
        const bytes = kept && new Uint8Array(await kept.arrayBuffer());
        await yieldToBrowser();
        if (bytes && install(bytes)) return 'kept';
      } catch (error) { /* none usable */ }
    }
    return 'none';
  }

  // The module, instantiated from the compilation started above. Its
  // runtime's start (the file system, then the runtime's and the program's
  // own start on receiving the instance) comes in two tasks, with the
  // browser's turn before each: together they would keep input waiting.
  async function createModule() {
    await loadGlue();
    const wasm = await compiled;
    await yieldToBrowser();
    let failed;
    const instantiation = new Promise((resolve, reject) => { failed = reject; });
    const created = createPalettes({
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(wasm, imports).then(async (instance) => {
          await yieldToBrowser();
          receive(instance, wasm);
        }).catch(failed);
        return {};
      },
    });
    return Promise.race([created, instantiation]);
  }

  // A newer release of the page, once its worker has installed and checked
  // all of its files, takes over when this page has not been used yet: the
  // page reloads as the new release. Otherwise it waits for the next visit.
  // Either way a page only ever runs the files of one release.
  function watchReleases(registration) {
    function takeOver(worker) {
      if (!navigator.serviceWorker.controller || started || stopped || box.open) return;
      worker.postMessage('take-over');
    }
    // The page's release against its worker's (the name the page registered
    // it under): a worker that became active while this page was on its way
    // (the page before it gone, no page left in the old release) controls a
    // page of the release before. Unused, the page reloads as the worker's
    // release, once for that release.
    function followWorker() {
      const controller = navigator.serviceWorker.controller;
      const theirs = controller && new URL(controller.scriptURL).searchParams.get('release');
      const own = document.documentElement.dataset.release;
      if (!theirs || !own || theirs === own || started || stopped || box.open) return;
      if (history.state && history.state.palettesFollowed === theirs) return;
      history.replaceState({ ...history.state, palettesFollowed: theirs }, '');
      location.reload();
    }
    navigator.serviceWorker.addEventListener('controllerchange', followWorker);
    followWorker();
    function watch(worker) {
      worker.addEventListener('statechange', () => {
        if (worker.state === 'installed') takeOver(worker);
      });
    }
    if (registration.waiting) takeOver(registration.waiting);
    if (registration.installing) watch(registration.installing);
    registration.addEventListener('updatefound', () => {
      if (registration.installing) watch(registration.installing);
    });
  }

  // The worker of the release on the server, asked for past every cache: a
  // host that derives its validators from the file's time and size can
  // answer "not modified" for a new release's worker. Registered under a name
  // of its release, the new worker is fetched whole, as a file never asked
  // for before; where the server's worker is the one registered, nothing
  // changes. Without the network the worker registered before stays.
  async function registerWorker() {
    if (!('serviceWorker' in navigator)) return;
    let release = null;
    try {
      const response = await fetch('service-worker.js', { cache: 'no-store' });
      const found = response.ok && (await response.text()).match(/^const RELEASE = '([0-9a-z]+)';$/m);
      if (found) release = found[1];
    } catch (error) { /* offline */ }
    const registration = release === null ? await navigator.serviceWorker.getRegistration()
      : await navigator.serviceWorker.register(`service-worker.js?release=${release}`, { updateViaCache: 'none' });
    if (registration) watchReleases(registration);
  }

  // The table is fetched while the module compiles. Each step of the start
  // runs in a task of its own, so that the page answers input between them.
  async function main() {
    setState('loading');
    // The page's script has run; its requests come in a task of their own.
    await yieldToBrowser();
    // Registered first, as the page's own files arrive (they are in the
    // browser's cache when the worker asks for them). WebKit lost the table
    // the page had just kept when the worker's install began after it and
    // the page was reloaded at once.
    registerWorker().catch(() => {});
    loadStyle().catch(() => { /* the page works unstyled */ });
    fetchingTable = true;
    showStatus();
    const fetching = fetchTable().finally(() => {
      fetchingTable = false;
      showStatus();
    });
    module = await createModule();
    await yieldToBrowser();
    module._palettes_init();
    image = context.createImageData(module._palettes_width(), module._palettes_height());
    paint();
    await yieldToBrowser();
    document.documentElement.dataset.table = await loadTable(fetching);
    if (stopped) return;
    startButton.disabled = false;
    setState('ready');
  }

  startButton.addEventListener('click', () => click(start));
  // Works from the first moment, also before "Start" is offered.
  exitButton.addEventListener('click', () => click(exit));

  // For the benchmark (bench/run --web), resolved with the time in
  // milliseconds: 'run', a whole run as "Start" makes it; 'floor', the same
  // repaints and yields and table reads without the colour work; 'compute',
  // the run's steps alone, without repaints or yields.
  window.palettesBench = async function (which) {
    const began = performance.now();
    if (which === 'compute') {
      module._palettes_start();
      while (module._palettes_step() === 1) { /* on to the end */ }
    } else {
      await run(() => (which === 'floor' ? module._palettes_start_floor() : module._palettes_start()));
    }
    return performance.now() - began;
  };

  // Which canvas scaling suits the screen: whole device pixels for each
  // column where there are at least as many as columns, the smooth
  // downscaling where there are fewer.
  function fitScaling() {
    const across = canvas.getBoundingClientRect().width * window.devicePixelRatio;
    canvas.classList.toggle('smooth', across > 0 && across < canvas.width);
  }
  // The observer's first call comes once the page is laid out: a measure
  // taken now would force a layout in the middle of loading.
  if ('ResizeObserver' in window) new ResizeObserver(fitScaling).observe(canvas);
  else fitScaling();
  // A move to a screen of another density changes no CSS size.
  (function watchDensity() {
    matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener('change', () => {
      fitScaling();
      watchDensity();
    }, { once: true });
  })();

  main().catch((error) => {
    fetchingTable = false;
    showStatus();
    setState('failed');
    showError(errorText(error));
  });
})();
