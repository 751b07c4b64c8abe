//# allFunctionsCalledOnLoad
// Compiled eagerly, while the script streams in, by a browser that reads
// the line above (Chromium): the module's runtime runs most of its file
// system's functions at the page's start, where compiling each lazily, at
// its first call, made the start's longest tasks.
