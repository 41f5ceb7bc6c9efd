// A thread's Hyperscan scratch space for one database, re-allocated when the database is rebuilt.
#pragma once

#include <cstdint>

#include <hs/hs.h>

struct HyperscanScratch {
  hs_scratch_t* scratch = nullptr;
  uint32_t version = 0;  // the database version the scratch was allocated for
  ~HyperscanScratch() {
    if (scratch) hs_free_scratch(scratch);
  }
};
