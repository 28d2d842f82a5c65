// Linked into the test programs that host a web view. Some leak suppressions
// (tests/lsan.supp) name a function that sits several frames deep under
// WebKit and JavaScriptCore, built without frame pointers, where ASan's fast
// unwinder stops: these programs record each allocation's whole stack. The
// others keep the fast default: a slow unwind at every allocation makes, say,
// OpenSSL's loading of the system's certificates miss its time-outs. Only an
// AddressSanitizer build ever calls this.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
