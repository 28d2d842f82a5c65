// Linked into every test program. The leak suppressions (tests/lsan.supp) name
// the function that allocated, which often sits several frames deep under
// desktop libraries built without frame pointers, where ASan's fast unwinder
// stops: the test programs record each allocation's whole stack. The programs
// that the tests start keep the fast default, as their speed counts in the
// tests' deadlines. Only an AddressSanitizer build ever calls this.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
