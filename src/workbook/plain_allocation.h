// QUORVEL_PLAIN_ALLOCATION is defined under AddressSanitizer: the pools and
// mappings that hand out memory of their own step aside for the ordinary
// allocator, so that the sanitizer checks bounds, catches stale handles and
// sees what the leak checker must see.
#ifndef QUORVEL_WORKBOOK_PLAIN_ALLOCATION_H_
#define QUORVEL_WORKBOOK_PLAIN_ALLOCATION_H_

#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_PLAIN_ALLOCATION 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_PLAIN_ALLOCATION 1
#endif
#endif

#endif  // QUORVEL_WORKBOOK_PLAIN_ALLOCATION_H_
