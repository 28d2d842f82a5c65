#pragma once
// A broken invariant ends the run loudly, so that the fuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <string>

[[noreturn]] inline void echec(const std::string& quoi) {
  std::fprintf(stderr, "invariant broken: %s\n", quoi.c_str());
  std::abort();
}
