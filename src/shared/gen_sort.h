// Sorting and binary search over arrays of fixed-size elements, with a
// caller's comparison that also receives a context pointer.
//
// gen_sort is an iterative quicksort (explicit 64-entry stack, median of three
// or of three medians for 36 elements and more, an exchange sort for five and
// fewer); it neither recurses nor allocates. gen_sort_stable is the same sort
// with each element's initial position breaking ties; it allocates its index
// array through gen_calloc_hook above 64 elements and frees it before it
// returns. Both are reentrant.
#pragma once

#include <cstddef>

// Negative, 0 or positive as *a sorts before, equal to, or after *b.
using gen_sort_compare_fn = int (*)(void *context, const void *a, const void *b);
// Swaps two elements of the given size. NULL selects the default exchange:
// 4-byte units when both addresses and the size are multiples of 4, bytes
// otherwise.
using gen_sort_exchange_fn = void (*)(void *a, void *b, size_t size);

void gen_sort(void *context, void *base, size_t count, size_t size, gen_sort_compare_fn compare,
              gen_sort_exchange_fn exchange);
void gen_sort_stable(void *context, void *base, size_t count, size_t size,
                     gen_sort_compare_fn compare, gen_sort_exchange_fn exchange);

// A matching element or NULL; the key is always the comparison's first argument.
void *gen_bsearch(void *context, const void *key, const void *base, size_t count, size_t size,
                  gen_sort_compare_fn compare);

// For arrays of string pointers: gen_strcmp of the pointed-to strings (NULL
// counts as the empty string).
int gen_compare_string_pointers(void *context, const void *a, const void *b);
