/*
 * Collects descriptors into read, write and error lists, turns those lists into one array for the
 * platform wait, and shrinks each list to the entries that came back ready. The same pass fills a
 * hash map from descriptor to event bits, which later lookups read instead of scanning the lists.
 * A round runs reset, add, select, then result queries. Select overwrites the lists, so the next
 * round starts with reset again. Lists and map entries are reused between rounds, and only the
 * free call gives the memory back.
 */
#include "shared/gen_fdset.h"

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/plat_poll.h"
#include "shared/indgen.h"

static_assert(sizeof(gen_fdset_slots) == 8, "slots start at the 8-byte boundary");

namespace {

constexpr int kFirstCapacity = 64;
constexpr int kFirstBuckets = 16;

// Callers use the returned pointer without testing it, so a failed allocation has to end in
// gen_fatal here.
template <typename T>
T *checked(void *p) {
  if (!p) gen_fatal(1, "could not allocate memory!");
  return static_cast<T *>(p);
}

gen_fdset_slots *new_slots(int capacity) {
  // An 8-byte header plus 8 bytes per slot: the first capacity of 64 takes 520 bytes.
  return checked<gen_fdset_slots>(gen_calloc_hook(1, 8 + 8 * static_cast<uint64_t>(capacity)));
}

void reset_slots(gen_fdset_slots *&set, int &capacity) {
  if (!set) {
    capacity = kFirstCapacity;
    set = new_slots(capacity);
  }
  set->count = 0;
}

void append(gen_fdset_slots *&set, int &capacity, int fd) {
  if (!set) reset_slots(set, capacity);
  if (static_cast<int>(set->count) >= capacity) {
    capacity *= 2;
    set = checked<gen_fdset_slots>(
        gen_realloc_hook(set, 8 + 8 * static_cast<int64_t>(capacity)));
  }
  set->slot()[set->count++] = fd;
}

// Mixes the descriptor's bits because callers keep only the low bits of the result as the bucket
// number.
uint64_t hash_fd(int fd) {
  uint64_t x = static_cast<uint64_t>(static_cast<int64_t>(fd));
  x += ~(x << 15);
  x ^= x >> 10;
  x += x << 3;
  x ^= x >> 6;
  x += ~(x << 11);
  x ^= x >> 16;
  return x;
}

// Moves each chained entry to the free list and keeps the bucket array, so refilling the map needs
// no allocation until it outgrows its earlier size.
void clear_map(gen_fdset_map *m) {
  for (int b = 0; b < m->bucket_count; ++b) {
    while (gen_fdset_entry *e = m->buckets[b]) {
      m->buckets[b] = e->next;
      e->next = m->free_list;
      m->free_list = e;
    }
  }
  m->entry_count = 0;
}

void map_insert(gen_fdset_map *m, int fd, int bits);

void grow_map(gen_fdset_map *m) {
  int old_count = m->bucket_count;
  m->bucket_count = old_count == 0 ? kFirstBuckets : old_count * 2;
  m->buckets = checked<gen_fdset_entry *>(gen_realloc_hook(
      m->buckets, static_cast<int64_t>(m->bucket_count) * static_cast<int64_t>(sizeof(gen_fdset_entry *))));
  for (int b = old_count; b < m->bucket_count; ++b) m->buckets[b] = nullptr;
  if (old_count == 0) return;
  // The old chains are taken apart in bucket order and every entry inserted
  // afresh, going back through the free list.
  gen_fdset_entry *all = nullptr, **tail = &all;
  for (int b = 0; b < old_count; ++b) {
    *tail = m->buckets[b];
    while (*tail) tail = &(*tail)->next;
    m->buckets[b] = nullptr;
  }
  // map_insert counts every entry again, so the count must restart at zero.
  m->entry_count = 0;
  while (all) {
    gen_fdset_entry *next = all->next;
    int fd = all->fd, bits = all->bits;
    // map_insert takes this very entry straight back off the free list, so rehashing allocates no
    // entries. Its next, fd and bits are saved first because the reuse overwrites them.
    all->next = m->free_list;
    m->free_list = all;
    map_insert(m, fd, bits);
    all = next;
  }
}

void map_insert(gen_fdset_map *m, int fd, int bits) {
  // Growth must come before the bucket is picked, since it moves the array and changes the mask.
  // With 16 buckets, the insert that finds 16 entries doubles them to 32.
  if (m->entry_count == m->bucket_count) grow_map(m);
  gen_fdset_entry **link = &m->buckets[hash_fd(fd) & static_cast<uint64_t>(m->bucket_count - 1)];
  while (*link && (*link)->fd != fd) link = &(*link)->next;
  if (!*link) {
    gen_fdset_entry *e = m->free_list;
    if (e) m->free_list = e->next;
    else e = checked<gen_fdset_entry>(gen_calloc_hook(1, sizeof(gen_fdset_entry)));
    e->fd = fd;
    e->bits = 0;
    e->next = nullptr;
    *link = e;
    ++m->entry_count;
  }
  (*link)->bits |= bits;
}

// Gives -1 for no limit and cuts off fractions of a millisecond: 2 s and 500900 us become 2500.
// Negative times become 0, and long ones stop at INT_MAX.
int timeout_ms(const struct timeval *t) {
  if (!t) return -1;
  int64_t ms = static_cast<int64_t>(t->tv_sec) * 1000 + t->tv_usec / 1000;
  if (ms < 0) return 0;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// What each list counts as ready, as select reports it: readable includes
// the end of the data and errors, writable includes errors, and the error
// list holds urgent data and errors (a failed connect shows there as well).
constexpr short kReadReady = plat::kWaitIn | plat::kWaitHup | plat::kWaitErr;
constexpr short kWriteReady = plat::kWaitOut | plat::kWaitErr;
constexpr short kErrorReady = plat::kWaitPri | plat::kWaitErr;

}  // namespace

void gen_fdset_reset(gen_fdset *set) {
  set->max_fd_plus_1 = 0;
  reset_slots(set->read_set, set->read_capacity);
  reset_slots(set->write_set, set->write_capacity);
  reset_slots(set->error_set, set->error_capacity);
  if (!set->result) set->result = checked<gen_fdset_map>(gen_calloc_hook(1, sizeof(gen_fdset_map)));
  clear_map(set->result);
}

void gen_fdset_add(int fd, gen_fdset *set, int bits) {
  if (fd + 1 > set->max_fd_plus_1) set->max_fd_plus_1 = fd + 1;
  if (bits & GEN_FDSET_READ) append(set->read_set, set->read_capacity, fd);
  if (bits & GEN_FDSET_WRITE) append(set->write_set, set->write_capacity, fd);
  if (bits & GEN_FDSET_ERROR) append(set->error_set, set->error_capacity, fd);
}

int gen_fdset_select(gen_fdset *set, const struct timeval *timeout) {
  int ms = timeout_ms(timeout);
  if (set->max_fd_plus_1 <= 0) {
    if (ms >= 0) {
      plat::sleepMs(ms);
    } else {
      // With no descriptor and no time limit nothing can end the wait, so this call never returns.
      for (;;) plat::sleepMs(INT_MAX);
    }
    return 0;
  }
  struct List {
    gen_fdset_slots *slots;
    short asked;
    short ready;
    int bit;
  } lists[3] = {{set->read_set, plat::kWaitIn, kReadReady, GEN_FDSET_READ},
                {set->write_set, plat::kWaitOut, kWriteReady, GEN_FDSET_WRITE},
                {set->error_set, plat::kWaitPri, kErrorReady, GEN_FDSET_ERROR}};
  std::vector<plat::WaitFd> fds;
  for (const List &l : lists)
    for (uint32_t i = 0; l.slots && i < l.slots->count; ++i)
      fds.push_back({static_cast<int>(l.slots->slot()[i]), l.asked, 0});

  // Made before the wait, so no allocation can disturb errno between a failed wait and the return.
  if (!set->result) set->result = checked<gen_fdset_map>(gen_calloc_hook(1, sizeof(gen_fdset_map)));
  int r = plat::waitFds(fds.data(), fds.size(), ms);
  // Cleared before the early return, so after a timeout or failure lookups report no events, while
  // the lists keep their entries.
  clear_map(set->result);
  if (r <= 0) return r;
  for (const plat::WaitFd &f : fds) {
    // Checked before any list is shortened, so this failure leaves all three lists as they were.
    if (f.revents & plat::kWaitNval) {
      errno = EBADF;  // as select: one closed descriptor fails the wait
      return -1;
    }
  }
  // Each list keeps only its ready entries, in order; their number is the result.
  int ready = 0;
  // Runs through fds in step with the lists, which must be visited in the order that filled the
  // array, skipping the same null ones.
  size_t k = 0;
  for (List &l : lists) {
    if (!l.slots) continue;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < l.slots->count; ++i, ++k) {
      if (!(fds[k].revents & l.ready)) continue;
      // Writing in place works because kept never passes i. If 7 and 9 are ready in {4, 7, 9}, the
      // list becomes {7, 9}. A descriptor ready in two lists counts twice in the result, but
      // shares one map entry with both bits.
      l.slots->slot()[kept++] = fds[k].fd;
      map_insert(set->result, fds[k].fd, l.bit);
    }
    l.slots->count = kept;
    ready += static_cast<int>(kept);
  }
  return ready;
}

int gen_fdset_result(int fd, gen_fdset *set, int bits) {
  gen_fdset_map *m = set->result;
  // Without buckets the mask below would be -1 and the array null, so an unused map answers 0
  // here.
  if (!m || m->bucket_count == 0) return 0;
  for (gen_fdset_entry *e = m->buckets[hash_fd(fd) & static_cast<uint64_t>(m->bucket_count - 1)]; e;
       e = e->next)
    if (e->fd == fd) return e->bits & bits;
  return 0;
}

void gen_fdset_free(gen_fdset *set) {
  gen_free_hook(set->read_set);
  gen_free_hook(set->write_set);
  gen_free_hook(set->error_set);
  if (gen_fdset_map *m = set->result) {
    // Puts the chained entries on the free list, so the one loop below releases them all.
    clear_map(m);
    while (gen_fdset_entry *e = m->free_list) {
      m->free_list = e->next;
      gen_free_hook(e);
    }
    gen_free_hook(m->buckets);
    gen_free_hook(m);
  }
  *set = gen_fdset{};
}
