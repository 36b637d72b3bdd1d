// The stand-in service router (tests/peers/svc_router.py) as a child
// process, driven over its control channel: JSON commands on its standard
// input, JSON events on its standard output.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "sr_json.h"
#include "sr_process.h"

namespace h7ftest {

constexpr const char *kStandInScript = H7F_SOURCE_DIR "/tests/peers/svc_router.py";

class StandIn {
 public:
  // args: the router's options (--tmpdir, --config, ...).
  explicit StandIn(const std::vector<std::string> &args = {}, double timeout = 20)
      : process_(argvOf(args), {{"PYTHONDONTWRITEBYTECODE", "1"}}, timeout) {
    Json l = waitEvent("listening");
    port = static_cast<int>(l["port"].asInt());
    pid = static_cast<int>(l["pid"].asInt());
    registry = l["registry"].str();
  }
  ~StandIn() { stop(); }
  StandIn(const StandIn &) = delete;
  StandIn &operator=(const StandIn &) = delete;

  // Ends the router; its "exit" event (null when it had none).
  Json stop() {
    process_.writeLine(Json::object({{"cmd", "stop"}}).dump());
    if (process_.wait(10) < 0) process_.kill();
    Json last;
    for (const Json &e : events())
      if (e["event"].str() == "exit") last = e;
    return last;
  }

  void setPump(std::function<void()> pump) { process_.setPump(std::move(pump)); }

  // Sends a command; its "ok" event, or throws with the router's error text.
  Json command(const std::string &cmd, Json args = Json(Json::Object{})) {
    std::string tag = post(cmd, std::move(args));
    Json ev = waitEvent([&](const Json &e) {
      return e["tag"].str() == tag && (e["event"].str() == "ok" || e["event"].str() == "error");
    });
    if (ev["event"].str() == "error") throw std::runtime_error("stand-in: " + ev["text"].str());
    return ev;
  }
  Json config(Json settings) { return command("config", std::move(settings)); }
  // Sends a router-to-plugin message on a link.
  Json send(int link, const std::string &message, Json fields, Json extra = Json(Json::Object{})) {
    extra.set("link", link);
    extra.set("msg", message);
    extra.set("fields", std::move(fields));
    return command("send", std::move(extra));
  }

  // The next event not taken before that match selects.
  // pump false: from a thread of the test that does not drive the client.
  Json waitEvent(const std::function<bool(const Json &)> &match, double timeout = -1, bool pump = true) {
    std::string line = process_.waitLine([&](const std::string &l) { return match(parse(l)); }, timeout, pump);
    return parse(line);
  }
  Json waitEvent(const std::string &name, double timeout = -1) {
    return waitEvent([&](const Json &e) { return e["event"].str() == name; }, timeout);
  }
  // The next "recv" of a message (on a link, when given).
  Json recv(const std::string &message, int link = -1, double timeout = -1, bool pump = true) {
    return waitEvent(
        [&](const Json &e) {
          return e["event"].str() == "recv" && e["name"].str() == message &&
                 (link < 0 || e["link"].asInt() == link);
        },
        timeout, pump);
  }
  // A command from a thread that does not drive the client.
  Json commandFromThread(const std::string &cmd, Json args = Json(Json::Object{})) {
    std::string tag = post(cmd, std::move(args));
    return waitEvent([&](const Json &e) { return e["tag"].str() == tag; }, -1, false);
  }
  // Every event so far (taken or not), for checks of what did not happen:
  // the router answers a ping first, so everything it did before is in.
  std::vector<Json> events() {
    try {
      command("ping");
    } catch (const std::exception &) {
      // The router has ended: all it printed is in.
    }
    std::vector<Json> out;
    for (const std::string &l : process_.lines()) out.push_back(parse(l));
    return out;
  }
  // The type-15 messages received on a link, in order (their names).
  std::vector<std::string> received(int link) {
    std::vector<std::string> names;
    for (const Json &e : events())
      if (e["event"].str() == "recv" && e["link"].asInt() == link && e["type"].asInt() == 15)
        names.push_back(e["name"].str());
    return names;
  }
  // Protocol violations and failed commands the stand-in reported.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const Json &e : events())
      if (e["event"].str() == "error") out.push_back(e["text"].str());
    return out;
  }

  int port = 0;
  int pid = 0;
  std::string registry;

 private:
  // Writes a command with a new tag; the tag its answer carries.
  std::string post(const std::string &cmd, Json args) {
    std::string tag = "t" + std::to_string(++tag_);
    args.set("cmd", cmd);
    args.set("tag", tag);
    process_.writeLine(args.dump());
    return tag;
  }
  static std::vector<std::string> argvOf(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"/usr/bin/python3", kStandInScript};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  static Json parse(const std::string &line) {
    try {
      return Json::parse(line);
    } catch (const std::exception &) {
      return Json::object({{"event", "garbage"}, {"text", line}});
    }
  }

  LineProcess process_;
  std::atomic<int> tag_{0};
};

}  // namespace h7ftest
