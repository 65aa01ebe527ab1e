// Which sanitizer the tests run under. GCC names it with __SANITIZE_*__;
// clang (14) only answers __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TEST_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define TEST_THREAD_SANITIZER 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(TEST_ADDRESS_SANITIZER)
#define TEST_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer) && !defined(TEST_THREAD_SANITIZER)
#define TEST_THREAD_SANITIZER 1
#endif
#endif
