// The loaded service creates its router client at load and never connects
// it: after dlopen the process-wide proxy of the library exists (read from
// the library's own symbol table and memory), and the process holds no
// socket that it did not hold before, also after a whole service session.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/child.h"

namespace {

// The sockets among this process's descriptors ("socket:[inode]").
std::set<std::string> sockets() {
  std::set<std::string> out;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    char link[256];
    std::string path = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    if (n <= 0) continue;
    link[n] = '\0';
    if (std::strncmp(link, "socket:", 7) == 0) out.insert(link);
  }
  closedir(d);
  return out;
}

// The offset of a symbol in the file's own symbol table (hidden symbols
// included), or 0.
uint64_t symbolOffset(const std::string &file, const char *name) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < sizeof(Elf64_Ehdr)) return 0;
  auto *eh = reinterpret_cast<const Elf64_Ehdr *>(bytes.data());
  auto *sections = reinterpret_cast<const Elf64_Shdr *>(bytes.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_SYMTAB) continue;
    const Elf64_Shdr &strings = sections[sections[i].sh_link];
    auto *symbols = reinterpret_cast<const Elf64_Sym *>(bytes.data() + sections[i].sh_offset);
    size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
    for (size_t k = 0; k < count; ++k)
      if (std::strcmp(bytes.data() + strings.sh_offset + symbols[k].st_name, name) == 0) return symbols[k].st_value;
  }
  return 0;
}

// The service's entry points, as a host calls them.
using InitializeFn = int (*)(const char *, int32_t *, int32_t *, int32_t *, char **, void (*)(int32_t), int32_t,
                             int32_t **, int32_t **, int32_t **, char ***, void (**)(int32_t), int32_t *, int (*)(int),
                             int, const char *);

}  // namespace

TEST(SharedObjectRouterClient, CreatedAtLoadNeverConnected) {
  h7ftest::ChildResult r = h7ftest::runInChild([] {
    std::set<std::string> before = sockets();
    void *h = dlopen(H7F_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!h) _exit(90);
    link_map *map = nullptr;
    if (dlinfo(h, RTLD_DI_LINKMAP, &map) != 0 || !map) _exit(91);
    uint64_t offset = symbolOffset(H7F_SO_PATH, "_ZN12_GLOBAL__N_16gProxyE");
    if (offset == 0) _exit(92);
    void *proxy = *reinterpret_cast<void **>(map->l_addr + offset);
    // A whole session through the entry points opens no socket either.
    auto init = reinterpret_cast<InitializeFn>(dlsym(h, "initializeService"));
    auto shutdown = reinterpret_cast<void (*)(int)>(dlsym(h, "shutdownService"));
    int32_t start = 0, length = 0, capacity = 0;
    char *base = nullptr;
    int32_t *ss = nullptr, *sl = nullptr, *sc = nullptr;
    char **sb = nullptr;
    void (*sn)(int32_t) = nullptr;
    int32_t sid = 0;
    int n = init ? init("h7fFlash_so", &start, &length, &capacity, &base, nullptr, 0, &ss, &sl, &sc, &sb, &sn, &sid,
                        nullptr, 0, H7F_SO_PATH)
                 : -1;
    if (shutdown && n > 0) shutdown(n);
    std::set<std::string> after = sockets();
    std::printf("proxy %d connection %d new sockets %zu\n", proxy != nullptr, n > 0,
                after.size() > before.size() ? after.size() - before.size() : 0);
  });
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "proxy 1 connection 1 new sockets 0\n");
}
