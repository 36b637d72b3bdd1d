// Process- and host-level services: CPU-time limit, sleeping, priority, a
// timed wait for readable sockets, truncation, process liveness, path
// identities, disk and memory sizes, the processor count, "@@" argument files,
// the version-control file-system test and the current time.
#pragma once

#include <cstdint>
#include <ctime>

#include "shared/gen_switch.h"

KSWITCH_DECLARE(HostProcessorsEnvVariable);

struct gen_path_id {
  uint32_t h1, h2, h3;
};

void gen_set_cpu_time_limit(uint64_t seconds);
int gen_sleep(uint32_t seconds);
int gen_sleep_ms(uint32_t milliseconds);
int gen_yield();
bool gen_set_low_priority(int nice);
// Milliseconds waited: ms on a time-out or with no socket, else the time until
// one became readable (at least 1, at most ms). Entries of -1 are ignored.
uint32_t gen_wait_readable(uint32_t ms, int count, const int32_t *sockets);
int gen_truncate(const char *path, int64_t length);
int gen_ftruncate(int fd, int64_t length);
int gen_getpid();
bool gen_process_alive(int pid);
// The process-wide identity (overwritten by the next call), or NULL.
gen_path_id *gen_path_identity(const char *path);
gen_path_id *gen_path_identity_of(const char *path);
gen_path_id *gen_path_identity_copy(const gen_path_id *id);
bool gen_path_identity_equal(const gen_path_id *a, const gen_path_id *b);
uint64_t gen_disk_free(const char *path);
uint64_t gen_physical_memory();
int gen_host_processor_count();
char **gen_expand_atat_args(char **argv, int argc, int *argc_out);
char **gen_expand_atat_file(const char *file, char **argv, int *index, int *argc);
void gen_make_atat_file(char **argv, int64_t limit);
bool gen_on_mvfs(const char *path);
int64_t gen_time(int64_t *out);
int64_t gen_time64(int64_t *out);
void *gen_pass_pointer(void *p);
uint32_t gen_pass_u32(uint32_t v);
int gen_return_zero();
