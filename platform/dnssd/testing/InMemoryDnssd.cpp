/*
 * Keeps a simulated DNS-SD network in one State: published services, recorded failures, and the
 * running browse and resolve sessions, each an entry in a set that its Handle removes when the
 * session is destroyed. publish(), withdraw() and the fail calls scan those entries and call their
 * callbacks at once, inside the test's call, with the mutex held; browse() and resolve() report
 * what is already known before they return. Names are compared without one final dot, so lookups
 * scan the maps rather than use their keys.
 */
#include "platform/dnssd/testing/InMemoryDnssd.h"

#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

namespace platform::dnssd::testing {
namespace {

// "_x._tcp" and "_x._tcp." name the same type, "local" and "local." the same domain.
std::string_view withoutFinalDot(std::string_view name) {
  // Only one dot is removed: "local.." becomes "local.", which still differs from "local".
  if (name.ends_with('.')) name.remove_suffix(1);
  return name;
}

}  // namespace

struct InMemoryDnssd::State {
  struct Browse {
    std::string type;
    BrowseCallbacks callbacks;
  };
  struct Resolve {
    ServiceInstance instance;
    ResolveCallbacks callbacks;
  };

  std::mutex mutex;
  // Keyed by the spelling of the last publish; two spellings of one instance never both stay,
  // since publish() first erases every match.
  std::map<ServiceInstance, Service> services;
  std::optional<ErrorDictionary> browseFailure;
  // Keyed by name and type with the domain "local.", as failResolutions() records it.
  std::map<ServiceInstance, ErrorDictionary> resolveFailures;
  // Sets of shared pointers are ordered by address, so callbacks reach sessions in no order the
  // test chooses.
  std::set<std::shared_ptr<Browse>> browses;
  std::set<std::shared_ptr<Resolve>> resolves;
  // Counted per name alone, refused resolutions included: "Hub One" under two types shares one
  // count.
  std::map<std::string, std::size_t> resolutionsStarted;
  // The maximum stands for no limit; resolve() here never checks it, it is only reported through
  // resolveLimit().
  std::size_t resolveLimit = std::numeric_limits<std::size_t>::max();
  std::size_t refusalsLeft = 0;

  static ServiceInstance instanceOf(const Service& service) {
    return {service.name, service.type, service.domain};
  }
  static ResolvedService resolvedOf(const Service& service) {
    return {service.hostName, service.port, service.txtRecord, service.addresses};
  }
  static bool sameType(std::string_view a, std::string_view b) {
    return withoutFinalDot(a) == withoutFinalDot(b);
  }
  static bool sameInstance(const ServiceInstance& a, const ServiceInstance& b) {
    return a.name == b.name && sameType(a.type, b.type) && sameType(a.domain, b.domain);
  }
  // Requires: mutex held.
  bool failing(const ServiceInstance& instance) const {
    for (const auto& [key, error] : resolveFailures) {
      if (sameInstance(key, instance)) return true;
    }
    return false;
  }
  // Returns the published instance that `instance` names. Requires: mutex held.
  const Service* find(const ServiceInstance& instance) const {
    for (const auto& [key, service] : services) {
      if (sameInstance(key, instance)) return &service;
    }
    return nullptr;
  }
};

namespace {

template <typename Entry>
class Handle final : public Backend::Session {
 public:
  Handle(std::weak_ptr<InMemoryDnssd::State> state, std::shared_ptr<Entry> entry,
         std::set<std::shared_ptr<Entry>> InMemoryDnssd::State::*set)
      : state_(std::move(state)), entry_(std::move(entry)), set_(set) {}
  ~Handle() override {
    // A session that outlives the network finds no State and removes nothing.
    if (auto state = state_.lock()) {
      std::lock_guard lock(state->mutex);
      ((*state).*set_).erase(entry_);
    }
  }

 private:
  std::weak_ptr<InMemoryDnssd::State> state_;
  std::shared_ptr<Entry> entry_;
  std::set<std::shared_ptr<Entry>> InMemoryDnssd::State::*set_;
};

}  // namespace

InMemoryDnssd::InMemoryDnssd() : state_(std::make_shared<State>()) { previous_ = install(this); }

InMemoryDnssd::~InMemoryDnssd() { install(previous_); }

void InMemoryDnssd::publish(Service service) {
  std::lock_guard lock(state_->mutex);
  const ServiceInstance instance = State::instanceOf(service);
  // Taken before the erase below, so a republished instance is not reported found a second time.
  const bool isNew = state_->find(instance) == nullptr;
  for (auto it = state_->services.begin(); it != state_->services.end();) {
    it = State::sameInstance(it->first, instance) ? state_->services.erase(it) : std::next(it);
  }
  const Service& stored = state_->services.emplace(instance, std::move(service)).first->second;
  if (isNew) {
    for (const auto& browse : state_->browses) {
      // Running browses are matched by type alone here.
      if (State::sameType(browse->type, instance.type))
        browse->callbacks.onEvent({false, instance});
    }
  }
  // Replacing an instance answers running resolutions again although browses hear nothing; an
  // instance under failResolutions() gets no answer.
  if (!stored.answersResolve) return;
  for (const auto& resolve : state_->resolves) {
    if (State::sameInstance(resolve->instance, instance) && !state_->failing(instance)) {
      resolve->callbacks.onResolved(State::resolvedOf(stored));
    }
  }
}

void InMemoryDnssd::withdraw(const std::string& name, const std::string& type) {
  std::lock_guard lock(state_->mutex);
  for (auto it = state_->services.begin(); it != state_->services.end(); ++it) {
    if (it->first.name != name || !State::sameType(it->first.type, type)) continue;
    const ServiceInstance instance = it->first;
    // Erasing invalidates it, so the loop returns at once: only the first instance of that name
    // and type, in any domain, is withdrawn, and withdrawing an unknown one does nothing.
    state_->services.erase(it);
    for (const auto& browse : state_->browses) {
      if (State::sameType(browse->type, type)) browse->callbacks.onEvent({true, instance});
    }
    return;
  }
}

void InMemoryDnssd::failBrowses(std::optional<ErrorDictionary> error) {
  std::lock_guard lock(state_->mutex);
  // nullopt clears the failure; browses already running are unaffected.
  state_->browseFailure = std::move(error);
}

void InMemoryDnssd::failRunningBrowses(const std::string& type, const ErrorDictionary& error) {
  std::lock_guard lock(state_->mutex);
  for (const auto& browse : state_->browses) {
    // The failed browses stay registered, so later publishes still reach their callbacks.
    if (State::sameType(browse->type, type)) browse->callbacks.onFailure(error);
  }
}

void InMemoryDnssd::failResolutions(const std::string& name, const std::string& type,
                                    ErrorDictionary error) {
  std::lock_guard lock(state_->mutex);
  for (const auto& resolve : state_->resolves) {
    if (resolve->instance.name == name && State::sameType(resolve->instance.type, type)) {
      // Running resolutions of any domain fail now, but the recorded failure holds only for domain
      // "local.", so later resolutions in another domain still proceed.
      resolve->callbacks.onFailure(error);
    }
  }
  state_->resolveFailures[{name, type, "local."}] = std::move(error);
}

void InMemoryDnssd::setResolveLimit(std::size_t limit) {
  std::lock_guard lock(state_->mutex);
  state_->resolveLimit = limit;
}

void InMemoryDnssd::refuseResolutions(std::size_t count) {
  std::lock_guard lock(state_->mutex);
  // Replaces the count rather than adding to it; zero ends refusing, and each refusal in resolve()
  // uses one.
  state_->refusalsLeft = count;
}

std::size_t InMemoryDnssd::resolveLimit() const {
  std::lock_guard lock(state_->mutex);
  return state_->resolveLimit;
}

std::size_t InMemoryDnssd::resolveCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->resolves.size();
}

std::size_t InMemoryDnssd::browseCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->browses.size();
}

std::size_t InMemoryDnssd::resolveCount(const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  std::size_t count = 0;
  // Counts sessions of that name across every type and domain.
  for (const auto& resolve : state_->resolves) count += resolve->instance.name == name ? 1 : 0;
  return count;
}

std::size_t InMemoryDnssd::resolutionsStarted(const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->resolutionsStarted.find(name);
  return found == state_->resolutionsStarted.end() ? 0 : found->second;
}

std::unique_ptr<Backend::Session> InMemoryDnssd::browse(const std::string& type,
                                                        const std::string& domain,
                                                        BrowseCallbacks callbacks) {
  std::lock_guard lock(state_->mutex);
  auto entry = std::make_shared<State::Browse>(State::Browse{type, std::move(callbacks)});
  // A failing browse is never registered: it hears the failure inside browse(), and its Handle's
  // erase later finds nothing.
  if (state_->browseFailure) {
    entry->callbacks.onFailure(*state_->browseFailure);
  } else {
    state_->browses.insert(entry);
    // Published instances of matching type and domain are reported found synchronously, before
    // browse() returns.
    for (const auto& [instance, service] : state_->services) {
      if (State::sameType(instance.type, type) && State::sameType(instance.domain, domain)) {
        entry->callbacks.onEvent({false, instance});
      }
    }
  }
  return std::make_unique<Handle<State::Browse>>(state_, std::move(entry), &State::browses);
}

std::unique_ptr<Backend::Session> InMemoryDnssd::resolve(const ServiceInstance& instance,
                                                         ResolveCallbacks callbacks) {
  std::lock_guard lock(state_->mutex);
  // Counted before the refusal check, so refused resolutions count as started.
  ++state_->resolutionsStarted[instance.name];
  auto entry = std::make_shared<State::Resolve>(State::Resolve{instance, std::move(callbacks)});
  if (state_->refusalsLeft > 0) {
    --state_->refusalsLeft;
    // A refused resolution is not registered and gets no later answer.
    entry->callbacks.onRefused();
    return std::make_unique<Handle<State::Resolve>>(state_, std::move(entry), &State::resolves);
  }
  // Registered before failures are checked, so a failed resolution still counts in resolveCount()
  // until its session ends.
  state_->resolves.insert(entry);
  for (const auto& [key, error] : state_->resolveFailures) {
    if (State::sameInstance(key, instance)) {
      entry->callbacks.onFailure(error);
      return std::make_unique<Handle<State::Resolve>>(state_, std::move(entry), &State::resolves);
    }
  }
  // Without a published, answering instance the resolution waits registered until a later
  // publish() answers it.
  if (const Service* service = state_->find(instance); service && service->answersResolve) {
    entry->callbacks.onResolved(State::resolvedOf(*service));
  }
  return std::make_unique<Handle<State::Resolve>>(state_, std::move(entry), &State::resolves);
}

}  // namespace platform::dnssd::testing
