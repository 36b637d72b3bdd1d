// Descriptor event sets: three growable descriptor lists (read, write, error)
// and, after each wait, a map of the events every descriptor reported. The
// wait is poll, so any descriptor number works (none of select's limit at
// 1024); with no descriptor at all it is a plain sleep.
//
// The wait keeps in each list only the descriptors found ready, so the caller
// resets and adds again before the next wait. A record belongs to one thread.
#pragma once

#include <cstdint>
#include <sys/time.h>

// One list: a count, then (from the 8-byte boundary) one 64-bit slot per
// entry; capacity c takes 8 + 8 * c bytes. The same descriptor added twice
// takes two slots.
struct gen_fdset_slots {
  uint32_t count;   // entries in use
  uint32_t unused;  // pads the slots to their 8-byte boundary
  int64_t *slot() { return reinterpret_cast<int64_t *>(this + 1); }  // capacity slots follow
};

struct gen_fdset_entry {
  int fd;                  // descriptor
  int bits;                // events reported: 1 read, 2 write, 4 error
  gen_fdset_entry *next;   // bucket chain, or the free list
};

// Events of the last wait by descriptor. Entries are never freed while the
// record lives: a cleared map keeps them on its free list for reuse.
struct gen_fdset_map {
  int bucket_count;             // a power of two; 0 before first use
  int entry_count;
  gen_fdset_entry **buckets;
  gen_fdset_entry *free_list;
};

struct gen_fdset {
  int max_fd_plus_1;            // highest descriptor added + 1; 0 when none
  int read_capacity;
  gen_fdset_slots *read_set;
  int write_capacity;
  gen_fdset_slots *write_set;
  int error_capacity;
  gen_fdset_slots *error_set;
  gen_fdset_map *result;
};

enum { GEN_FDSET_READ = 1, GEN_FDSET_WRITE = 2, GEN_FDSET_ERROR = 4 };

// Empties the lists (each made with capacity 64 the first time) and the map.
void gen_fdset_reset(gen_fdset *set);
// Appends fd to each list named by bits; full lists double their capacity.
void gen_fdset_add(int fd, gen_fdset *set, int bits);
// Waits up to the timeout (NULL: without limit): the number of list entries
// found ready, 0 on timeout, negative on failure (errno EINTR when a signal
// interrupted the wait, EBADF when a descriptor is not open).
int gen_fdset_select(gen_fdset *set, const struct timeval *timeout);
// The events the last wait reported for fd, masked by bits.
int gen_fdset_result(int fd, gen_fdset *set, int bits);
// Gives back everything the record holds and zeroes it.
void gen_fdset_free(gen_fdset *set);
