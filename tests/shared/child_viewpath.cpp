// Runs view-path operations named on the command line, one per argument
// ("op|arg|arg"), in a process whose environment the test chose, and prints
// one line per operation.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/plat.h"
#include "shared/gen_viewpath.h"
#include "shared/indgen.h"
#include "shared/indgen_path.h"
#include "shared/indgensys_file.h"
#include "support/op_args.h"

namespace {

using h7ftest::put;
using h7ftest::putOwned;
using h7ftest::splitOp;

// errno is shown only for a negative result, so no other call that could change it may come
// between the operation and this one.
void put_rc(const std::string &op, long rc) {
  if (rc < 0) std::printf("%s: %ld errno %d\n", op.c_str(), rc, errno);
  else std::printf("%s: %ld\n", op.c_str(), rc);
}

// 1 when a program started now finds descriptor fd open, else 0 (-1 when it
// cannot be started).
int child_sees_fd(int fd) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    // The path is looked up by the started program itself, so "self" means that program after
    // exec, when descriptors marked close-on-exec are already gone.
    std::string p = "/proc/self/fd/" + std::to_string(fd);
    execl("/usr/bin/test", "test", "-e", p.c_str(), static_cast<char *>(nullptr));
    // Reached only when execl fails; 127 then becomes -1 in the parent.
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  // test exits with 0 when the path exists and 1 when it does not, hence the swap to 1 and 0.
  // Other codes give -1.
  return WEXITSTATUS(status) == 0 ? 1 : WEXITSTATUS(status) == 1 ? 0 : -1;
}

// An unknown or empty text opens for reading only.
int flags_of(const std::string &f) {
  if (f == "r") return O_RDONLY;
  if (f == "w") return O_WRONLY | O_CREAT | O_TRUNC;
  if (f == "rw") return O_RDWR;
  if (f == "a") return O_WRONLY | O_APPEND | O_CREAT;
  return O_RDONLY;
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    std::vector<std::string> a = splitOp(argv[i]);
    const std::string &op = a[0];
    // A missing field gives "" and not null, so arg(k)[0] can be read without a check and atoi
    // gives 0.
    auto arg = [&](size_t k) { return k < a.size() ? a[k].c_str() : ""; };
    // Cleared for each operation, so an errno in its line does not stem from an earlier one.
    errno = 0;
    if (op == "sep") {
      gen_set_path_separator(arg(1)[0]);
    } else if (op == "mode") {
      gen_viewpathing(std::atoi(arg(1)));
      std::printf("mode: active %d slow %d\n", V_is_active() ? 1 : 0, V_is_slow() ? 1 : 0);
    } else if (op == "nodes") {
      std::printf("nodes: %d\n", V_node_count());
      // V_node counts from 0, the printed label from 1: V_node(0) is shown as "node 1".
      for (int n = 0; n < V_node_count(); ++n) std::printf("node %d: %s\n", n + 1, V_node(n));
      put("alt", V_alternate_root());
    } else if (op == "relpath") {
      putOwned(op, V_relpath(arg(1)));
    } else if (op == "compath" || op == "compath2") {
      // A writable copy, as the calls below take a plain char pointer. The extra zero byte keeps
      // &buf[0] a real element even for an empty text.
      std::string buf = arg(1);
      buf.push_back('\0');
      put(op, op == "compath" ? V_compath(&buf[0]) : V2_compath(&buf[0]));
    } else if (op == "tofirst") {
      putOwned(op, V_to_first_node(arg(1)));
    } else if (op == "tonext") {
      putOwned(op, V_to_next_node(arg(1)));
    } else if (op == "resolve") {
      putOwned(op, V_resolve(arg(1), std::atoi(arg(2))));
    } else if (op == "read") {  // read|path|mode
      FILE *f = V_fopen(arg(1), arg(2)[0] ? arg(2) : "r");
      if (!f) {
        put_rc(op, -1);
        continue;
      }
      char buf[256] = {0};
      // One read of at most 255 bytes, which leaves room for the closing zero; a longer file is
      // cut there.
      size_t n = std::fread(buf, 1, sizeof buf - 1, f);
      buf[n] = '\0';
      gen_fclose(f);
      put(op, buf);
    } else if (op == "write") {  // write|path|mode|text
      FILE *f = V_fopen(arg(1), arg(2));
      if (!f) {
        put_rc(op, -1);
        continue;
      }
      std::fputs(arg(3), f);
      // stdio may hold the text back until the stream is closed, so a failed write can first show
      // in this result.
      put_rc(op, gen_fclose(f));
    } else if (op == "open") {  // open|path|flags|text
      int fd = V_open(arg(1), flags_of(arg(2)), 0644);
      if (fd < 0) {
        put_rc(op, -1);
        continue;
      }
      // The text is written only when a third field is given: "open|p|r" just opens and closes the
      // file.
      if (a.size() > 3) {
        ssize_t w = write(fd, arg(3), std::strlen(arg(3)));
        (void)w;
      }
      close(fd);
      put_rc(op, 0);
    } else if (op == "creat") {
      int fd = V_creat(arg(1), 0644);
      if (fd >= 0) close(fd);
      put_rc(op, fd >= 0 ? 0 : -1);
    } else if (op == "access") {
      put_rc(op, V_access(arg(1), std::atoi(arg(2))));
    } else if (op == "stat") {
      gen_stat_record st;
      int rc = V_stat(arg(1), &st);
      if (rc == 0) std::printf("stat: size %lld\n", static_cast<long long>(st.size));
      else put_rc(op, rc);
    } else if (op == "dirstat") {
      gen_stat_record st;
      int rc = V_dir_stat(arg(1), &st);
      // The mask keeps the file type bits of the mode. A directory with mode 0x41ED gives 0x4000
      // and prints 1; a regular file with 0x81A4 gives 0x8000 and prints 0.
      if (rc == 0) std::printf("dirstat: dir %d\n", (st.mode & 0xF000) == 0x4000 ? 1 : 0);
      else put_rc(op, rc);
    } else if (op == "unlink") {
      put_rc(op, V_unlink(arg(1)));
    } else if (op == "chdir") {
      int rc = V_chdir(arg(1));
      // Printed before the directory queries below, which could change errno.
      put_rc(op, rc);
      char cwd[4096];
      put("tracked", V_tracked_cwd());
      put("cwd", getcwd(cwd, sizeof cwd));
    } else if (op == "isdir") {
      put_rc(op, gen_isdir(arg(1)));
    } else if (op == "cloexec") {
      FILE *f = V_fopen(arg(1), "r");
      if (!f) {
        put_rc(op, -1);
        continue;
      }
      int fl = fcntl(fileno(f), F_GETFD);
      put_rc(op, (fl & FD_CLOEXEC) ? 1 : 0);
      gen_set_inheritable(f, true);
      fl = fcntl(fileno(f), F_GETFD);
      // The reverse of the line before: 1 means that the close-on-exec bit is now clear.
      put_rc("inheritable", (fl & FD_CLOEXEC) ? 0 : 1);
      gen_fclose(f);
    } else if (op == "childsees") {  // childsees|path: whether a started program has the stream
      FILE *f = V_fopen(arg(1), "r");
      if (!f) {
        put_rc(op, -1);
        continue;
      }
      // Asked twice on the same stream: first as V_fopen left it, then after it was made
      // inheritable.
      std::printf("childsees: %d", child_sees_fd(fileno(f)));
      gen_set_inheritable(f, true);
      std::printf(" then %d\n", child_sees_fd(fileno(f)));
      gen_fclose(f);
    } else if (op == "enter-removed") {  // enter-removed|dir: a current directory that is gone
      // The steps run in this order and stop at the first failure, without undoing earlier ones.
      // The path should be absolute: after chdir a relative "d" would make rmdir look for "d"
      // inside the new directory.
      if (mkdir(arg(1), 0700) != 0 || chdir(arg(1)) != 0 || rmdir(arg(1)) != 0) {
        put_rc(op, -1);
        continue;
      }
      put_rc(op, 0);
    } else if (op == "failwrites") {  // writes to files fail from now on (messages still go out)
      // Replaces the write entry of the platform table for the operations that follow. Descriptors
      // 0 to 2 still pass. The text of "open" goes through the system's write directly and is not
      // affected.
      plat::sys().write = [](int fd, const void *buf, size_t n) -> ssize_t {
        if (fd > 2) {
          errno = ENOSPC;
          return -1;
        }
        // Uses the default table, since a call through plat::sys() would come back to this
        // function without end.
        return plat::defaultSys().write(fd, buf, n);
      };
    } else if (op == "reset") {
      V_reset();
      std::printf("reset: active %d\n", V_is_active() ? 1 : 0);
    } else {
      // Ends the run at once; the remaining arguments are not carried out.
      std::printf("unknown op %s\n", op.c_str());
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
