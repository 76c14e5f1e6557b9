#pragma once

// The disk image cache of a test's own home: the shared boxes it is kept in stay open for a whole
// run, so a test opens them in its home first and closes them after it.
//
//   void SetUp() override { ASSERT_NO_FATAL_FAILURE(vellix::test::openImageCache()); }
//   void TearDown() override { vellix::test::closeImageCache(); }

#include <gtest/gtest.h>

#include "dorvel/cached_image/cached_image.h"
#include "dorvel/persistence/box_engine.h"
#include "dorvel/persistence/box_records.h"
#include "dorvel/persistence/database.h"
#include "dorvel/utils/paths.h"
#include "tests/support/test_support.h"

namespace vellix::test {

inline void openImageCache() {
  ASSERT_TRUE(dorvel::paths::initialize());
  ASSERT_TRUE(await(dorvel::box::initSharedDatabase()).ok);
  dorvel::CachedImage::clearMemoryCache();
}

inline void closeImageCache() {
  auto& engine = dorvel::box::BoxEngine::instance();
  engine.box<dorvel::box::CachedImageBox>(dorvel::box::CachedImageBox::kBoxName)->close();
  engine.box<dorvel::box::UserPersistence>("user")->close();
}

}  // namespace vellix::test
