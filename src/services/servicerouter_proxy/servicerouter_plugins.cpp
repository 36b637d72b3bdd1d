// Plugins and named values: launching and connecting plugins through the
// router, finding the plugin of a service, starting a plugin process when
// the router asks, and resolving names (above all "cwd") on other plugins.
#include <cstring>

#include "platform/plat.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/indgen.h"
#include "shared/indgen_path.h"
#include "shared/indgen_quote.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_env.h"
#include "shared/indgensys_host.h"
#include "shared/libcxxutil/ut_system.h"
#include "shared/libcxxutil/ut_system_command.h"
#include "shared/stp_transport/stp_callcontext.h"

namespace {

// Cookies of plugin launches, plugin connects and plugin-id requests; the
// first is 1.
int32_t gPluginCookie = 0;
// One counter serves all three kinds of request, so a launch and a connect, whose answers share
// one map, never wait under the same number.
int32_t nextPluginCookie() { return ++gPluginCookie; }

// StartPlugin refuses a shorter list: 6 arguments are answered with a failure event, 7 are
// accepted if none is NULL.
constexpr int32_t kMinStartPluginArgs = 7;

// A name-value key; false for a NULL name (never asked for, never kept).
bool keyOf(int32_t pluginId, const char *name, PluginNameKey *key) {
  // On false the key is left untouched, so callers must return without using it.
  if (!name) return false;
  key->pluginId = pluginId;
  key->name = name;
  return true;
}

// An environment variable saved around a plugin start.
struct SavedVariable {
  // The struct has no destructor; the restore loop at the end of StartPlugin frees both strings.
  char *name;   // owned
  char *value;  // owned; NULL when it was unset
};

}  // namespace

// ---- The value cache ------------------------------------------------------------------------------

// Callers hold cached values as pointers (getValueOfNameOnPlugin), so a
// value that changes is kept until the proxy goes rather than freed under
// them.
void ServiceRouter_Proxy::cacheNameValue(int32_t pluginId, const char *name, const char *value) {
  PluginNameKey key;
  if (!keyOf(pluginId, name, &key)) return;
  auto it = _name_value_cache.find(key);
  if (it != _name_value_cache.end()) {
    char *old = it->second;
    // An unchanged value keeps its pointer, so repeated events with the same text do not grow the
    // retired list.
    if (gen_strequal_exact(old, value)) return;
    if (old) _retired_values.pushBack(old);
    it->second = gen_strdup(value);
    return;
  }
  _name_value_cache[key] = gen_strdup(value);
}

// ---- Waits for the router's answers -----------------------------------------------------------------

// Waits for key to arrive in map (a reply the router sends), then takes
// its entry out; false when it did not come.
template <class Map, class Key>
bool ServiceRouter_Proxy::takeArrived(Map &map, const Key &key, RetryHandler *rh, typename Map::mapped_type *out) {
  // Stays alive for the whole function, so it covers the wait as well as the removal of the entry.
  MessageDepthGuard depth(true);
  // On any other result *out is not written, so callers must give it a starting value or ignore
  // it.
  if (waitForRouter(rh, nullptr, [&] { return map.count(key) > 0; }) != kWaitFound) return false;
  // The lookup comes after the wait because the entry is added by an event handled during it.
  auto it = map.find(key);
  *out = it->second;
  // Erasing hands whatever the entry owned to the caller and makes a later wait on the same key
  // need a new arrival. The value has to be copied out first, since erase invalidates the
  // iterator.
  map.erase(it);
  return true;
}

// Returns -1 when no answer came, and then leaves *errors alone. Otherwise the error text passes
// to the caller, or is freed here if the caller did not ask for it.
int32_t ServiceRouter_Proxy::awaitPluginConnected(int32_t cookie, RetryHandler *rh, char **errors) {
  PluginConnectedReply reply{};
  if (!takeArrived(_plugin_connected_replies, cookie, rh, &reply)) return -1;
  if (errors)
    *errors = reply.errors;
  else
    gen_free_hook(reply.errors);
  return reply.pluginID;
}

// The reply is a heap object that the caller must delete; NULL means that none arrived.
PluginIdForServiceReply *ServiceRouter_Proxy::awaitPluginIdForService(int32_t cookie, RetryHandler *rh) {
  PluginIdForServiceReply *reply = nullptr;
  return takeArrived(_plugin_id_replies, cookie, rh, &reply) ? reply : nullptr;
}

// Returns the copy made for the waiter, not the cached one, so the caller has to free it.
char *ServiceRouter_Proxy::awaitValueOfNameOnPlugin(int32_t pluginId, const char *name, RetryHandler *rh) {
  PluginNameKey key;
  char *value = nullptr;
  if (!keyOf(pluginId, name, &key) || !takeArrived(_arrived_name_values, key, rh, &value)) return nullptr;
  return value;
}

// ---- Plugins -------------------------------------------------------------------------------------------

int32_t ServiceRouter_Proxy::launchPlugin(char **argv, int32_t argc, RetryHandler *rh, bool client_start,
                                          char **errors, const char *working_dir) {
  // The order matters: argv is read only after argc and the pointer are checked, and the router is
  // started only for usable arguments. These failures return -1 without setting *errors.
  if (argc <= 0 || !argv || !argv[0] || !*argv[0] || !ensureStarted(rh)) return -1;
  int32_t cookie = nextPluginCookie();
  CountedStringList words;
  words.resize(argc);
  // The list merely borrows the caller's strings for the send. forgetBorrowed must run before
  // words is destroyed, so that the list does not treat them as its own.
  for (int32_t i = 0; i < argc; ++i) words.data[i] = argv[i];
  // Queued without waiting; the outcome arrives later as a PluginConnectedEvent with this cookie.
  send_RequestPluginLaunch(words, cookie, client_start, working_dir, false, nullptr, nullptr);
  words.forgetBorrowed();
  return awaitPluginConnected(cookie, rh, errors);
}

int32_t ServiceRouter_Proxy::launchPluginCommandLine(const char *commandLine, RetryHandler *rh, bool client_start,
                                                     char **errors) {
  int32_t count = 0;
  // A NULL command line is split as an empty one; if that yields no words, launchPlugin returns
  // -1.
  char **words = ut_split_command_line(commandLine ? commandLine : "", &count);
  int32_t result = launchPlugin(words, count, rh, client_start, errors, nullptr);
  // The words must live until launchPlugin returns, because it borrows them rather than copying.
  ut_argv_free(words);
  return result;
}

int32_t ServiceRouter_Proxy::connectPlugin(const char *host, int32_t port, RetryHandler *rh, char **errors) {
  if (!host || !*host) {
    // The message is allocated even though it is constant, so the caller frees *errors the same
    // way whether it was set here or came from the router.
    if (errors) *errors = gen_strdup("Invalid host specified.");
    return -1;
  }
  if (!ensureStarted(rh)) {
    if (errors) *errors = gen_strdup("Unable to connect to ServiceRouter.");
    return -1;
  }
  int32_t cookie = nextPluginCookie();
  RequestPluginConnect(host, port, cookie, false, nullptr, nullptr);
  return awaitPluginConnected(cookie, rh, errors);
}

int32_t ServiceRouter_Proxy::getPluginIdForService(const char *serviceName, const char *working_dir,
                                                   RetryHandler *rh, bool startup_if_not_running, bool *found) {
  int32_t cookie = nextPluginCookie();
  // Set before the first possible failure, so false also covers a router that cannot be started
  // and a reply that never comes.
  if (found) *found = false;
  if (!ensureStarted(rh)) return -1;
  RequestPluginIdForService(cookie, serviceName, working_dir, startup_if_not_running, false, rh, nullptr);
  PluginIdForServiceReply *reply = awaitPluginIdForService(cookie, rh);
  if (!reply) return -1;
  if (found) *found = reply->found;
  // Copied out before the delete, since the reply object belongs to this function once the wait
  // has returned it.
  int32_t result = reply->plugin_id;
  delete reply;
  return result;
}

// Appends to the list without clearing it. The handle is the process id from getPid(false), the
// same value that forgetLaunchedPlugin compares with.
void ServiceRouter_Proxy::getLaunchedPluginHandles(UTList<int32_t> *handles) {
  if (!handles) return;
  for (UTListNode *n = _launched_plugins.head(); n; n = n->next)
    handles->pushBack(UTList<UTCommand *>::valueOf(n)->getPid(false));
}

bool ServiceRouter_Proxy::forgetLaunchedPlugin(int32_t handle) {
  for (UTListNode *n = _launched_plugins.head(); n; n = n->next) {
    UTCommand *command = UTList<UTCommand *>::valueOf(n);
    if (command->getPid(false) != handle) continue;
    // StartPlugin turned kill-on-destroy off, so deleting the command drops the record and leaves
    // the process running.
    delete command;
    _launched_plugins.erase(n);
    _launched_plugin_names.erase(handle);
    // Returns at once because the node was just erased, and the loop step would read its next
    // pointer.
    return true;
  }
  return false;
}

// ---- Named values ---------------------------------------------------------------------------------------

const char *ServiceRouter_Proxy::getValueOfNameOnPlugin(int32_t pluginId, const char *name, RetryHandler *rh) {
  PluginNameKey key;
  if (!keyOf(pluginId, name, &key)) return nullptr;
  auto cached = _name_value_cache.find(key);
  // A cached entry answers at once, even if its value is NULL, without asking the router again.
  if (cached != _name_value_cache.end()) return cached->second;
  STPStatus status;
  RequestValueOfNameOnPlugin(pluginId, name, false, rh, &status);
  // If the request could not be sent no answer can follow, so waiting would be pointless.
  if (status.code != 0) return nullptr;
  // The wait serves only to learn that the answer is here. Its copy is freed and the result is
  // read from the cache, whose pointers stay valid for the proxy's life, so the caller must not
  // free what is returned.
  gen_free_hook(awaitValueOfNameOnPlugin(pluginId, name, rh));
  cached = _name_value_cache.find(key);
  return cached != _name_value_cache.end() ? cached->second : nullptr;
}

// Goes through the cache, so a directory the plugin changes later is seen only after another value
// event arrives.
const char *ServiceRouter_Proxy::getPluginCwd(int32_t pluginId, RetryHandler *rh) {
  return getValueOfNameOnPlugin(pluginId, "cwd", rh);
}

// The result is a new string that the caller frees. With a plugin cwd of "/work", the path
// "src/a.c" becomes "/work/src/a.c".
char *ServiceRouter_Proxy::resolvePathOnPlugin(int32_t pluginId, const char *path, RetryHandler *rh) {
  if (!path) return nullptr;
  if (gen_is_url(path)) return gen_strdup(path);
  ServiceRouter_Proxy *proxy = global();
  // The cheap tests come first because getPluginCwd may have to wait for the router. Absolute
  // paths, plugin id -1, a missing proxy and an unknown cwd fall through to gen_absolute_path.
  if (!gen_is_absolute_path(path) && pluginId != -1 && proxy) {
    if (const char *cwd = proxy->getPluginCwd(pluginId, rh)) {
      char *joined = gen_path_join_abs(cwd, path);
      gen_path_normalize(joined);
      return joined;
    }
  }
  return gen_absolute_path(path);
}

char *ServiceRouter_Proxy::resolvePathForConnection(STPSpecClass *connection, const char *path, RetryHandler *rh) {
  if (!path) return nullptr;
  if (gen_is_url(path)) return gen_strdup(path);
  int32_t pluginId = getPluginIdForConnection(connection);
  // A connection with no known plugin gets its path back unchanged, whereas resolvePathOnPlugin
  // given -1 would make it absolute.
  if (pluginId == -1) return gen_strdup(path);
  return resolvePathOnPlugin(pluginId, path, rh);
}

// ---- Router messages --------------------------------------------------------------------------------------

void ServiceRouter_Proxy::PluginConnectedEvent(int32_t cookie, int32_t pluginID, const char *errors) {
  auto it = _plugin_connected_replies.find(cookie);
  // A second event for the same cookie replaces the first, whose error text would otherwise leak
  // when the entry is overwritten.
  if (it != _plugin_connected_replies.end()) gen_free_hook(it->second.errors);
  _plugin_connected_replies[cookie] = PluginConnectedReply{pluginID, gen_strdup(errors)};
}

void ServiceRouter_Proxy::PluginIdForServiceReplyEvent(int32_t cookie, const char *service_name, int32_t plugin_id,
                                                       bool found) {
  auto it = _plugin_id_replies.find(cookie);
  // The map holds raw pointers, so a reply that nobody has taken is deleted before its slot is
  // reused.
  if (it != _plugin_id_replies.end()) delete it->second;
  _plugin_id_replies[cookie] = new PluginIdForServiceReply(service_name, plugin_id, found);
}

void ServiceRouter_Proxy::ValueOfNameOnPluginEvent(int32_t plugin_id, const char *name, const char *value) {
  PluginNameKey key;
  if (!keyOf(plugin_id, name, &key)) return;
  // The cache is filled before the arrival is recorded, since getValueOfNameOnPlugin reads it once
  // the arrival ends its wait. Two copies are made: the proxy keeps one and the waiter takes the
  // other.
  cacheNameValue(plugin_id, name, value);
  auto it = _arrived_name_values.find(key);
  if (it != _arrived_name_values.end()) gen_free_hook(it->second);
  _arrived_name_values[key] = gen_strdup(value);
}

void ServiceRouter_Proxy::ForwardedRequestValueOfNameOnPlugin(int32_t requesting_plugin_id, int32_t my_plugin_id,
                                                              const char *name) {
  // The last match of the walk (newest first) answers: among resolvers of
  // one name, the one added first.
  const char *value = nullptr;
  for (UTListNode *n = _name_value_resolvers.head(); n; n = n->next) {
    NameValueResolver *resolver = UTList<NameValueResolver *>::valueOf(n);
    const char *own = resolver->getName();
    // Both names are tested first because strcmp needs non-null strings. The loop goes on after a
    // match, so a later node overwrites the value.
    if (own && name && std::strcmp(own, name) == 0) value = resolver->getValue(name);
  }
  // Sent even when no resolver matched, with a NULL value, so the requester is not left waiting.
  ValueOfNameOnPluginResponseEvent(requesting_plugin_id, my_plugin_id, name, value);
}

void ServiceRouter_Proxy::StartPlugin(const CountedStringList &args, int32_t cookie, const char *working_dir,
                                      const CountedStringList &envs) {
  bool complete = args.count >= kMinStartPluginArgs;
  // Stops at the first NULL, so everything after this check, such as taking the base name of
  // argv[0], can rely on non-null arguments.
  for (int32_t i = 0; complete && i < args.count; ++i) complete = args.data[i] != nullptr;
  if (!complete) {
    StartPluginEvent(cookie, false, "Invalid arguments specified when attempting to launch plugin.", false, nullptr,
                     nullptr);
    return;
  }
  char **argv = ut_argv_copy(args.data, args.count);
  UTCwdGuard directory;
  if (working_dir) directory.changeTo(working_dir, false);
  UTList<SavedVariable> saved;
  // The list alternates names and values, so A, 1, B, 2 sets two variables. With an odd count
  // nothing is set, yet the plugin is still started.
  if (!directory.failed() && envs.count % 2 == 0) {
    for (int32_t i = 0; i + 1 < envs.count; i += 2) {
      const char *name = envs.data[i];
      // A name holding "=" would set the variable before it, which the
      // restore by this name could not undo.
      if (!name || !*name || std::strchr(name, '=')) continue;
      // The old value must be read before gen_putenv replaces it, and copied because the
      // environment's own string may change.
      saved.pushBack(SavedVariable{gen_strdup(name), gen_strdup(plat::environmentValue(name))});
      gen_putenv(name, envs.data[i + 1]);
    }
  }
  // A plugin started elsewhere than asked would resolve its paths wrongly.
  UTCommand *command = directory.failed() ? nullptr : new UTCommand(argv, args.count);
  if (command) command->setLibraryPathFlag();
  if (command && command->start()) {
    // The plugin has to outlive the command object, which forgetLaunchedPlugin may delete while
    // the process runs.
    command->setKillOnDestroy(false);
    int32_t handle = command->getPid(false);
    _launched_plugin_names[handle] = UTString(gen_basename(argv[0]));
    // The list owns the command from here on. No event is sent from this branch; only failures are
    // reported here.
    _launched_plugins.pushBack(command);
  } else {
    StartPluginEvent(cookie, false, "Unable to launch plugin.", false, nullptr, nullptr);
    delete command;
  }
  // Newest first, so that a name the list sets twice gets the value it had
  // before the first; a variable that was unset before is unset again, not
  // left empty.
  while (UTListNode *n = saved.tail()) {
    // If A was 0 and the list sets it to 1 and then 2, the saved values are 0 and 1. Going from
    // the tail puts back 1 first and then 0.
    SavedVariable &v = UTList<SavedVariable>::valueOf(n);
    if (v.value)
      gen_putenv(v.name, v.value);
    else
      plat::environmentRemove(v.name);
    // Freed before the erase, because v refers to the data inside the node.
    gen_free_hook(v.name);
    gen_free_hook(v.value);
    saved.erase(n);
  }
  ut_argv_free(argv);
}
