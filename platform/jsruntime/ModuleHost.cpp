/*
 * Checks each message from the runtime and turns a valid call into a queued run of its function
 * body with a Promise whose settlement is sent back as a resolve or reject message. Events take
 * the opposite path, through a per-module Outlet that checks them first. Entries tie each module
 * to its definition and outlet; entries_ keeps creation order and byName_ finds them by name.
 * invalidate() passes the entries to the method queue for the destroy hooks, then to the main
 * queue for release.
 */
#include "platform/jsruntime/ModuleHost.h"

#include <cstdint>
#include <expected>
#include <set>
#include <string_view>
#include <utility>

#include "platform/log/Logger.h"

namespace platform::jsruntime {
namespace {

using nlohmann::json;
using platform::log::LogType;

const platform::log::Logger& logger() {
  static const platform::log::Logger instance("com.corvana.jsruntime", "ModuleHost");
  return instance;
}

// Null and discarded both read as "nothing", the same word used when a required argument is
// missing; binary counts as an array.
std::string_view typeName(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return "nothing";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "number";
    case json::value_t::string:
      return "text";
    case json::value_t::array:
    case json::value_t::binary:
      return "array";
    case json::value_t::object:
      return "object";
  }
  return "nothing";
}

bool matches(Argument::Type type, const json& value) {
  switch (type) {
    case Argument::Type::kText:
      return value.is_string();
    case Argument::Type::kNumber:
      return value.is_number();  // nlohmann keeps booleans apart from numbers
    case Argument::Type::kBoolean:
      return value.is_boolean();
    case Argument::Type::kObject:
      return value.is_object();
    case Argument::Type::kArray:
      return value.is_array();
  }
  return false;
}

// Converts the call's arguments against the declaration, or returns the refusal's message.
std::expected<Arguments, std::string> convertArguments(const std::string& label,
                                                       const std::vector<Argument>& declared,
                                                       const json& given) {
  // Too many arguments is refused, too few is not, since missing trailing ones are read as null
  // below; declared 2 and given 3 gives "Cannot convert argument 3 of M.f: the function takes 2
  // arguments".
  if (given.size() > declared.size()) {
    return std::unexpected("Cannot convert argument " + std::to_string(declared.size() + 1) +
                           " of " + label + ": the function takes " +
                           std::to_string(declared.size()) + " argument" +
                           (declared.size() == 1 ? "" : "s"));
  }
  Arguments converted;
  converted.reserve(declared.size());
  for (std::size_t i = 0; i < declared.size(); ++i) {
    const Argument& argument = declared[i];
    // A missing argument and an explicit null both become null, so either passes only when the
    // argument is optional and reaches the body as null.
    const json value = i < given.size() ? given[i] : json();
    if (value.is_null()) {
      if (!argument.optional) {
        return std::unexpected("Cannot convert argument \"" + argument.name + "\" of " + label +
                               ": expected " + std::string(toString(argument.type)) +
                               ", got nothing");
      }
    } else if (!matches(argument.type, value)) {
      return std::unexpected("Cannot convert argument \"" + argument.name + "\" of " + label +
                             ": expected " + std::string(toString(argument.type)) +
                             (argument.optional ? " or nothing" : "") + ", got " +
                             std::string(typeName(value)));
    }
    converted.push_back(value);
  }
  return converted;
}

// Only logs; callers that already hold a call id also send a rejection so the promise settles.
void refuse(std::string_view why) {
  // The message itself is not logged: a call's arguments may carry passwords or keys.
  logger().log(LogType::Error,
               "Refused a message from the JavaScript runtime: " + std::string(why));
}

}  // namespace

std::string_view toString(Argument::Type type) {
  switch (type) {
    case Argument::Type::kText:
      return "text";
    case Argument::Type::kNumber:
      return "number";
    case Argument::Type::kBoolean:
      return "boolean";
    case Argument::Type::kObject:
      return "object";
    case Argument::Type::kArray:
      return "array";
  }
  return "text";
}

// The outlet each module gets: it checks the event name against the declared ones and the body's
// type, then wraps the event in the wire message and hands it to the host's Send.
class ModuleHost::Outlet final : public Module::EventOutlet {
 public:
  Outlet(std::string moduleName, std::vector<std::string> events, Send send)
      : moduleName_(std::move(moduleName)),
        events_(events.begin(), events.end()),
        send_(std::move(send)) {}

  void send(const std::string& name, json body) override {
    if (!events_.contains(name)) {
      logger().log(LogType::Error, "Refused event \"" + name + "\" of " + moduleName_ +
                                       ": the module does not declare it");
      return;
    }
    if (!body.is_object()) {
      logger().log(LogType::Error, "Refused event \"" + name + "\" of " + moduleName_ +
                                       ": its body is not an object");
      return;
    }
    send_(json{
        {"type", "event"}, {"module", moduleName_}, {"name", name}, {"body", std::move(body)}});
  }

 private:
  const std::string moduleName_;
  const std::set<std::string, std::less<>> events_;
  const Send send_;
};

// Shared so that invalidate() can keep the entries alive on its queues after the host's own lists
// are cleared.
struct ModuleHost::Entry {
  std::shared_ptr<Module> module;
  ModuleDefinition definition;
  std::shared_ptr<Outlet> outlet;
};

ModuleHost::ModuleHost(const std::vector<ModuleFactory>& factories, Send send)
    : send_(std::move(send)), methodQueue_(kMethodQueueLabel) {
  for (const ModuleFactory& factory : factories) {
    // A factory that returns null is skipped without a log.
    std::shared_ptr<Module> module = factory();
    if (!module) continue;
    ModuleDefinition definition = module->definition();
    // The duplicate test comes before the outlet is set and the create hook runs, so the second
    // module is released untouched and the first keeps the name.
    if (byName_.contains(definition.name())) {
      logger().log(LogType::Error, "Left out a second module named " + definition.name());
      continue;
    }
    auto outlet = std::make_shared<Outlet>(definition.name(), definition.eventNames(), send_);
    // The module holds the outlet weakly; the entry owns it, so clearing or releasing the entry
    // stops the module's events.
    module->setEventOutlet(outlet);
    auto entry =
        std::make_shared<Entry>(Entry{std::move(module), std::move(definition), std::move(outlet)});
    entries_.push_back(entry);
    byName_.emplace(entry->definition.name(), entry);
    if (entry->definition.createHook()) entry->definition.createHook()();
  }
}

ModuleHost::~ModuleHost() {
  // After invalidate() the destroy hooks are already queued on the method queue, so they must not
  // run here a second time.
  if (invalidated_) return;
  for (const auto& entry : entries_) entry->module->setEventOutlet({});
  // Each destroy hook runs once, after the bodies already queued for its module.
  methodQueue_.sync([this] {
    for (const auto& entry : entries_) {
      if (entry->definition.destroyHook()) entry->definition.destroyHook()();
    }
  });
}

json ModuleHost::describeModules() const {
  json modules = json::array();
  for (const auto& entry : entries_) {
    json functions = json::array();
    for (const auto& function : entry->definition.functions()) functions.push_back(function.name);
    modules.push_back(json{{"name", entry->definition.name()},
                           {"functions", std::move(functions)},
                           {"events", entry->definition.eventNames()}});
  }
  return modules;
}

std::shared_ptr<Module> ModuleHost::module(const std::string& name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second->module;
}

void ModuleHost::handleMessage(const json& message) {
  if (!message.is_object()) return refuse("not a JSON object");
  auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return refuse("no type");
  if (*type == "call") return call(message);
  // Calls go on even after invalidate() so that call() can reject them by id; any other type is
  // only logged.
  if (invalidated_) return refuse("the modules are gone");
  refuse("unknown type");
}

void ModuleHost::call(const json& message) {
  auto id = message.find("id");
  auto moduleName = message.find("module");
  auto functionName = message.find("function");
  auto args = message.find("args");
  // An id must be a non-negative integer; -1, or 7.0 (parsed as a float), is only logged, because
  // there is no usable id to answer.
  if (id == message.end() || !(id->is_number_unsigned() || id->is_number_integer()) ||
      id->get<std::int64_t>() < 0) {
    return refuse("a call without a valid id");
  }
  // From here on the call has an id: every refusal answers it, so its promise settles.
  auto refuseCall = [this, &id](std::string_view why) {
    refuse(why);
    send_(json{{"type", "reject"},
               {"id", *id},
               {"code", kInvalidArgumentsCode},
               {"message", "The call was refused: " + std::string(why)}});
  };
  if (invalidated_) return refuseCall("the modules are gone");
  if (moduleName == message.end() || !moduleName->is_string() || functionName == message.end() ||
      !functionName->is_string()) {
    return refuseCall("a call without module and function names");
  }
  if (args == message.end() || !args->is_array()) {
    return refuseCall("a call without an argument list");
  }
  auto entryIt = byName_.find(moduleName->get_ref<const std::string&>());
  if (entryIt == byName_.end()) return refuseCall("a call of an unknown module");
  const std::shared_ptr<Entry>& entry = entryIt->second;
  const ModuleDefinition::Function* function = nullptr;
  for (const auto& candidate : entry->definition.functions()) {
    if (candidate.name == functionName->get_ref<const std::string&>()) {
      function = &candidate;
      break;
    }
  }
  if (function == nullptr) return refuseCall("a call of an unknown function");

  // The id is copied because the promise may settle long after handleMessage returns and the
  // message is gone.
  const json callId = *id;
  std::string label = entry->definition.name() + "." + function->name;
  // The callback holds its own copy of Send, not the host, so a late settlement still reaches
  // Send.
  Promise promise(label, [send = send_, callId](const Settlement& settlement) {
    json out{{"type", settlement.resolved ? "resolve" : "reject"}, {"id", callId}};
    if (settlement.resolved) {
      if (settlement.value) out["value"] = *settlement.value;
    } else {
      out["code"] = settlement.code;
      out["message"] = settlement.message;
    }
    send(out);
  });

  // A mismatch rejects before any body is queued: f declared {text("id")} and called with [5]
  // rejects with "Cannot convert argument "id" of M.f: expected text, got number".
  auto converted = convertArguments(label, function->arguments, *args);
  if (!converted) {
    promise.reject(Exception("InvalidArguments", converted.error(), kInvalidArgumentsCode));
    return;
  }
  // The closure holds the module, so a queued body keeps it alive even when invalidate() releases
  // the entries first.
  auto run = [module = entry->module, body = function->body, arguments = std::move(*converted),
              promise]() { body(arguments, promise); };
  if (function->runOn == ModuleDefinition::RunOn::kMainQueue) {
    dispatch::Queue::main().async(std::move(run));
  } else {
    methodQueue_.async(std::move(run));
  }
}

void ModuleHost::invalidate(std::function<void()> done) {
  // A second invalidate() returns at once and its done is never called.
  if (invalidated_) return;
  invalidated_ = true;
  // Moving the entries out makes module() return null and later calls be refused at once; clear()
  // makes sure the moved-from vector is empty.
  std::vector<std::shared_ptr<Entry>> entries = std::move(entries_);
  entries_.clear();
  byName_.clear();
  // Events stop before any destroy hook runs, so an event sent from a hook or a late body is
  // dropped.
  for (const auto& entry : entries) entry->module->setEventOutlet({});
  // Unlike the destructor's sync, async does not block the caller; the hooks still run after every
  // body queued on the method queue before.
  methodQueue_.async([entries = std::move(entries), done = std::move(done)]() mutable {
    for (const auto& entry : entries) {
      if (entry->definition.destroyHook()) entry->definition.destroyHook()();
    }
    // Release the modules on the main queue, where they were made, then report.
    dispatch::Queue::main().async([entries = std::move(entries), done = std::move(done)]() mutable {
      entries.clear();
      // done runs once the entries are released; a module can outlive this while a body queued on
      // the main queue still holds it.
      if (done) done();
    });
  });
}

}  // namespace platform::jsruntime
