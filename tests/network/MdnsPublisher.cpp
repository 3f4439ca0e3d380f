// A test peer, not part of the system: publishes many DNS-SD services as one client of the
// avahi-daemon on the system bus, each in an entry group of its own (the daemon takes at most 32
// entries per group and 1,024 objects per client), and withdraws them all when it gets SIGTERM.
//
//   mdns-publisher FILE
//
// Each line of FILE is one service: name, type, port and its TXT entries, separated by tabs.
// Prints "established N" once the daemon has established all N; exits non-zero when one cannot be
// published.

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Service {
  std::string name;
  std::string type;
  int port = 0;
  std::vector<std::string> txt;
};

AvahiSimplePoll* gPoll = nullptr;
std::size_t gEstablished = 0;
std::size_t gTotal = 0;
int gStatus = 0;

void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void*) {
  if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
    if (++gEstablished == gTotal) {
      std::printf("established %zu\n", gTotal);
      std::fflush(stdout);
    }
  } else if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE) {
    std::fprintf(stderr, "mdns-publisher: a service failed: %s\n",
                 avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
    gStatus = 1;
    avahi_simple_poll_quit(gPoll);
  }
}

void onClientState(AvahiClient*, AvahiClientState state, void*) {
  if (state == AVAHI_CLIENT_FAILURE) {
    std::fprintf(stderr, "mdns-publisher: lost the daemon\n");
    gStatus = 1;
    avahi_simple_poll_quit(gPoll);
  }
}

void onTerminate(int) {
  // avahi_simple_poll_quit only sets a flag and wakes the poll through a pipe.
  if (gPoll != nullptr) avahi_simple_poll_quit(gPoll);
}

std::vector<Service> readServices(const char* path) {
  std::vector<Service> services;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '\t')) fields.push_back(field);
    if (fields.size() < 3) continue;
    Service service{fields[0], fields[1], std::atoi(fields[2].c_str()), {}};
    service.txt.assign(fields.begin() + 3, fields.end());
    services.push_back(std::move(service));
  }
  return services;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mdns-publisher FILE\n");
    return 2;
  }
  const std::vector<Service> services = readServices(argv[1]);
  gTotal = services.size();
  gPoll = avahi_simple_poll_new();
  struct sigaction action {};
  action.sa_handler = onTerminate;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  int error = 0;
  AvahiClient* client = avahi_client_new(avahi_simple_poll_get(gPoll), AvahiClientFlags(0),
                                         onClientState, nullptr, &error);
  if (client == nullptr) {
    std::fprintf(stderr, "mdns-publisher: no daemon: %s\n", avahi_strerror(error));
    return 1;
  }
  for (const Service& service : services) {
    AvahiEntryGroup* group = avahi_entry_group_new(client, onGroupState, nullptr);
    // The list is built last entry first: avahi_string_list_add puts each in front.
    AvahiStringList* txt = nullptr;
    for (auto entry = service.txt.rbegin(); entry != service.txt.rend(); ++entry) {
      txt = avahi_string_list_add(txt, entry->c_str());
    }
    if (group == nullptr ||
        avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                             AvahiPublishFlags(0), service.name.c_str(),
                                             service.type.c_str(), nullptr, nullptr,
                                             static_cast<std::uint16_t>(service.port), txt) < 0 ||
        avahi_entry_group_commit(group) < 0) {
      std::fprintf(stderr, "mdns-publisher: cannot publish %s: %s\n", service.name.c_str(),
                   avahi_strerror(avahi_client_errno(client)));
      return 1;
    }
    avahi_string_list_free(txt);
  }
  avahi_simple_poll_loop(gPoll);
  // Freeing the client withdraws every group, and the daemon says goodbye for them.
  avahi_client_free(client);
  avahi_simple_poll_free(gPoll);
  return gStatus;
}
