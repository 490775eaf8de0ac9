#include "fake_scsi_target.h"
#include "fakes.h"
#include "test_support.h"

#include "platform/accounts.h"
#include "platform/drive_table.h"
#include "platform/global_names.h"
#include "platform/named_object.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/unix_socket.h"
#include "scsi_host/client.h"
#include "scsi_host/host.h"
#include "scsi_host/path_through_object.h"
#include "scsi_host/protocol.h"
#include "scsi_host/server.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <future>
#include <thread>

namespace fs = std::filesystem;
using lp::test::writeTextFile;
using namespace lp::scsi;
using lp::test::FakeScsiTarget;

namespace {

// A machine with three disks as the service sees it: sdb removable, mounted at media/card;
// sdc fixed, mounted at media/fixed; sdd removable but with a part holding /boot.
class Machine {
 public:
  Machine() {
    const fs::path sys = tmp_.path() / "sys";
    sources.drives.sysfsRoot = sys;
    sources.drives.mountTable = tmp_.path() / "mountinfo";
    sources.drives.labelFolder = tmp_.path() / "by-label";
    sources.devFolder = tmp_.path() / "dev";
    sources.swaps = tmp_.path() / "swaps";
    writeTextFile(sources.swaps, "Filename Type Size Used Priority\n");
    std::string mounts;
    int id = 100;
    auto disk = [&](const std::string& name, int minor, bool removable,
                    const std::vector<std::string>& points) {
      const fs::path d = sys / "devices" / "block" / name;
      writeTextFile(d / "removable", removable ? "1\n" : "0\n");
      writeTextFile(d / "dev", "8:" + std::to_string(minor) + "\n");
      writeTextFile(d / "size", "1000\n");
      for (size_t p = 0; p < points.size(); ++p) {
        const fs::path part = d / (name + std::to_string(p + 1));
        writeTextFile(part / "partition", "1\n");
        writeTextFile(part / "size", "100\n");
        const std::string number = "8:" + std::to_string(minor + 1 + p);
        fs::create_directories(sys / "dev" / "block");
        fs::create_directory_symlink(part, sys / "dev" / "block" / number);
        mounts += std::to_string(id++) + " 1 " + number + " / " + points[p] +
                  " rw - vfat /dev/" + name + std::to_string(p + 1) + " rw\n";
      }
    };
    card = (tmp_.path() / "media" / "card").string();
    fixed = (tmp_.path() / "media" / "fixed").string();
    system = (tmp_.path() / "media" / "sys").string();
    disk("sdb", 16, true, {card});
    disk("sdc", 32, false, {fixed});
    disk("sdd", 48, true, {system, "/boot"});
    writeTextFile(sources.drives.mountTable, mounts);
    cardDevice = (sources.devFolder / "sdb").string();
  }

  ResolverSources sources;
  std::string card, fixed, system, cardDevice;

 private:
  lp::test::TempFolder tmp_;
};

TEST(DeviceResolver, AcceptsOnlyRemovableDisksOutsideTheSystem) {
  Machine m;
  DeviceResolver resolver(m.sources);
  std::optional<ResolvedDisk> disk = resolver.resolve(m.card);
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->device, m.cardDevice);
  EXPECT_EQ(disk->devNumber, "8:16");
  EXPECT_TRUE(resolver.resolve(m.card + "/").has_value());
  for (const std::string& refused : {m.fixed, m.system, std::string("/boot"), m.card + "/DCIM",
                                     std::string("relative"), std::string()})
    EXPECT_FALSE(resolver.resolve(refused)) << refused;
  // Swap on the card takes it out too: a swap partition, or a swap file on its file system.
  for (const std::string& swap : {std::string("/dev/sdb1 partition"), m.card + "/swapfile file"}) {
    writeTextFile(m.sources.swaps, "Filename Type Size Used Priority\n" + swap + " 100 0 -2\n");
    EXPECT_FALSE(resolver.resolve(m.card)) << swap;
  }
  writeTextFile(m.sources.swaps, "Filename Type Size Used Priority\n/swapfile file 100 0 -2\n");
  EXPECT_TRUE(resolver.resolve(m.card));
}

// A volume built on the card (LUKS or LVM through device-mapper) that holds the system, or
// swap, counts as the card's own.
TEST(DeviceResolver, FollowsVolumesBuiltOnTheDisk) {
  Machine m;
  const fs::path sys = m.sources.drives.sysfsRoot;
  const fs::path mapped = sys / "devices" / "virtual" / "block" / "dm-0";
  writeTextFile(mapped / "dev", "253:0\n");
  fs::create_directory_symlink(mapped, sys / "dev" / "block" / "253:0");
  fs::create_directories(sys / "devices" / "block" / "sdb" / "sdb1" / "holders");
  fs::create_directory_symlink(mapped, sys / "devices" / "block" / "sdb" / "sdb1" / "holders" / "dm-0");
  std::ifstream in(m.sources.drives.mountTable);
  const std::string mounts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DeviceResolver resolver(m.sources);
  ASSERT_TRUE(resolver.resolve(m.card));
  struct {
    const char* what;
    std::string mount, swap;
  } cases[] = {
      {"system on the volume", "900 1 253:0 / /usr rw - ext4 /dev/mapper/usr rw\n", ""},
      {"swap on the volume", "", "/dev/dm-0 partition 100 0 -2\n"},
      {"swap file on the volume", "900 1 253:0 / /data rw - ext4 /dev/mapper/data rw\n",
       "/data/swapfile file 100 0 -2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeTextFile(m.sources.drives.mountTable, mounts + c.mount);
    writeTextFile(m.sources.swaps, "Filename Type Size Used Priority\n" + c.swap);
    EXPECT_FALSE(resolver.resolve(m.card));
  }
}

TEST(PassThroughPolicy, LetsThroughOnlyTheIdentificationReads) {
  const std::vector<uint8_t> modeSense = {0x5A, 0, 0x21, 0, 0, 0, 0, 0, 18, 0};
  auto vendor = [](int parameter, int length) {
    return std::vector<uint8_t>{0xD7, 0, static_cast<uint8_t>(parameter >> 8),
                                static_cast<uint8_t>(parameter), 0, 0, 0, 0,
                                static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                                0, 0};
  };
  struct {
    std::vector<uint8_t> cdb;
    uint32_t length;
    bool allowed;
  } cases[] = {
      {{0x12, 0, 0, 0, 56, 0}, 56, true},
      {{0x12, 0, 0, 0, 56, 0}, 57, false},
      {{0x12, 1, 0x80, 0, 56, 0}, 56, false},  // vital product pages are not needed
      {modeSense, 18, true},
      {modeSense, 17, false},
      {{0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 18, 0}, 18, false},
      {vendor(0x0100, 136), 136, true},
      {vendor(0x0120, 88), 88, true},
      {vendor(0x8100, 56), 56, true},
      {vendor(0x8101, 56), 56, true},
      {vendor(0x8200, 56), 56, true},
      {vendor(0x8200, 88), 88, false},
      {vendor(0x0200, 56), 56, false},
      {{0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512, false},  // READ(10)
      {{0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512, false},  // WRITE(10)
      {{0x00, 0, 0, 0, 0, 0}, 0, false},               // TEST UNIT READY
  };
  for (const auto& c : cases) EXPECT_EQ(isAllowedExecIn(c.cdb, c.length), c.allowed);
}

TEST(PassThroughPolicy, ReducesBothSenseFormats) {
  struct {
    std::vector<uint8_t> sense;
    std::array<uint8_t, 3> triple;
  } cases[] = {
      {{0x70, 0, 0x26, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x28, 0x01}, {6, 0x28, 0x01}},  // ILI bit off
      {{0xF1, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x00}, {3, 0x11, 0}},
      {{0x72, 0x06, 0x29, 0x02}, {6, 0x29, 0x02}},
      {{0x73, 0x05, 0x24}, {5, 0x24, 0}},
      {{0x7F, 1, 2, 3}, {0, 0, 0}},
      {{}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    uint8_t out[3] = {9, 9, 9};
    reduceSense(c.sense, out);
    EXPECT_EQ((std::array<uint8_t, 3>{out[0], out[1], out[2]}), c.triple);
  }
}

TEST(Protocol, RefusesMalformedFrames) {
  Request r;
  r.op = Op::ExecIn;
  r.root = "/media/card";
  r.cdb = {0x12, 0, 0, 0, 56, 0};
  r.length = 56;
  std::vector<uint8_t> bytes = encode(r);
  std::optional<Request> back = decodeRequest(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->root, r.root);
  EXPECT_EQ(back->cdb, r.cdb);
  EXPECT_EQ(back->length, 56u);
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(decodeRequest(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut)));
  bytes.push_back(0);
  EXPECT_FALSE(decodeRequest(bytes));
  bytes = encode(r);
  bytes[0] = 42;  // no such method
  EXPECT_FALSE(decodeRequest(bytes));
  r.cdb.assign(17, 0);
  EXPECT_FALSE(decodeRequest(encode(r)));
}

// The service on a socket in a thread, with the machine above and a fake player on sdb, and
// the client's drive E: at the card's mount root.
class Served : public testing::Test {
 protected:
  void SetUp() override {
    lp::drives::Drive e;
    e.letter = 'E';
    e.root = m_.card;
    lp::drives::Drive f;
    f.letter = 'F';
    f.root = m_.fixed;
    lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({e, f}));
    transport_.targets[m_.cardDevice].makePlayer("TL");
    socket_ = (folder_.path() / "scsi.sock").string();
  }
  void TearDown() override {
    stopServing();
    lp::drives::DriveTable::setProcessTable(nullptr);
  }

  void stopServing() {
    if (!server_) return;
    server_->stop();
    thread_.join();
    server_.reset();
    lock_.reset();
  }

  void serve(AccessPolicy policy, unsigned mode = 0600, ServerLimits limits = {}) {
    std::optional<lp::UnixListener> listener = lp::listenUnixSocket(socket_, mode);
    ASSERT_TRUE(listener);
    lock_ = std::move(listener->lock);
    resolver_ = std::make_unique<DeviceResolver>(m_.sources);
    server_ = std::make_unique<ScsiServer>(listener->socket.release(), std::move(policy),
                                           *resolver_, transport_, limits);
    thread_ = std::thread([this] { server_->run(false); });
  }

  IScsiPathThrough* connect() {
    IScsiPathThrough* object = nullptr;
    EXPECT_EQ(connectPathThrough(socket_, &object), S_OK);
    return object;
  }

  Machine m_;
  lp::test::TempFolder folder_;
  std::string socket_;
  lp::test::FakeTransport transport_;
  std::unique_ptr<DeviceResolver> resolver_;
  lp::Fd lock_;
  std::unique_ptr<ScsiServer> server_;
  std::thread thread_;
};

TEST_F(Served, ServesTheIdentificationReads) {
  serve(ownerPolicy(getuid()));
  IScsiPathThrough* scsi = connect();
  ASSERT_NE(scsi, nullptr);
  unsigned char sense[3] = {1, 1, 1};
  unsigned char inquiry[56] = {};
  EXPECT_EQ(scsi->GetInquiry(4, 56, inquiry, sense), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry) + 36, 8), "EMFMT   ");
  EXPECT_EQ(transport_.commands.back().cdb, (std::vector<uint8_t>{0x12, 0, 0, 0, 56, 0}));
  EXPECT_EQ(transport_.commands.back().timeoutSeconds, 2u);
  EXPECT_EQ(transport_.commands.back().devNumber, "8:16");

  const unsigned char modeSense[10] = {0x5A, 0, 0x21, 0, 0, 0, 0, 0, 18, 0};
  unsigned char page[18] = {};
  EXPECT_EQ(scsi->PutTimeOutValue(30), S_OK);
  EXPECT_EQ(scsi->ExecIn(4, 10, modeSense, 18, page, sense), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(page) + 10, 8), "EMPR1   ");
  EXPECT_EQ(transport_.commands.back().timeoutSeconds, 30u);
  unsigned long timeOut = 0;
  EXPECT_EQ(scsi->GetTimeOutValue(&timeOut), S_OK);
  EXPECT_EQ(timeOut, 30u);
  EXPECT_EQ(scsi->PutTimeOutValue(100000), S_OK);  // kept, but bounded when used
  EXPECT_EQ(scsi->ExecIn(4, 10, modeSense, 18, page, sense), S_OK);
  EXPECT_EQ(transport_.commands.back().timeoutSeconds, 60u);
  EXPECT_EQ(scsi->PutDefaultTimeOutValue(), S_OK);
  EXPECT_EQ(scsi->GetTimeOutValue(&timeOut), S_OK);
  EXPECT_EQ(timeOut, 5u);

  // A CHECK CONDITION comes back as E_ABORT with its key, ASC and ASCQ.
  transport_.targets[m_.cardDevice].unitAttentions = 1;
  EXPECT_EQ(scsi->ExecIn(4, 10, modeSense, 18, page, sense), E_ABORT);
  EXPECT_EQ((std::array<int, 3>{sense[0], sense[1], sense[2]}), (std::array<int, 3>{6, 0x28, 0}));

  // A device node that cannot be opened gives the platform error, with no sense.
  transport_.targets.clear();
  EXPECT_EQ(scsi->GetInquiry(4, 56, inquiry, sense), HRESULT_FROM_ERRNO(ENOENT));
  EXPECT_EQ((std::array<int, 3>{sense[0], sense[1], sense[2]}), (std::array<int, 3>{0, 0, 0}));
  scsi->Release();
}

TEST_F(Served, RefusesWhatNoCallerNeeds) {
  serve(ownerPolicy(getuid()));
  IScsiPathThrough* scsi = connect();
  ASSERT_NE(scsi, nullptr);
  const unsigned char write10[10] = {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  const unsigned char inquiry[6] = {0x12, 0, 0, 0, 56, 0};
  unsigned char buffer[512] = {};
  unsigned char sense[3];
  struct {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT hr;
  } cases[] = {
      {"write as ExecIn", [&] { return scsi->ExecIn(4, 10, write10, 512, buffer, sense); },
       E_ACCESSDENIED},
      {"ExecOut", [&] { return scsi->ExecOut(4, 10, write10, 512, buffer, sense); },
       E_ACCESSDENIED},
      {"Exec", [&] { return scsi->Exec(4, 6, inquiry, sense); }, E_ACCESSDENIED},
      {"ChangeMedium", [&] { return scsi->ChangeMedium(4, 6, inquiry, sense); }, E_ACCESSDENIED},
      {"inquiry over 255", [&] { return scsi->GetInquiry(4, 300, buffer, sense); },
       E_ACCESSDENIED},
      {"fixed disk", [&] { return scsi->GetInquiry(5, 56, buffer, sense); }, E_ACCESSDENIED},
      {"unknown letter", [&] { return scsi->GetInquiry(6, 56, buffer, sense); }, E_ACCESSDENIED},
      {"drive 26", [&] { return scsi->GetInquiry(26, 56, buffer, sense); }, E_INVALIDARG},
      {"drive -1", [&] { return scsi->ExecIn(-1, 6, inquiry, 56, buffer, sense); }, E_INVALIDARG},
      {"CDB of 8", [&] { return scsi->ExecIn(4, 8, inquiry, 56, buffer, sense); }, E_INVALIDARG},
      {"no CDB", [&] { return scsi->Exec(4, 6, nullptr, sense); }, E_INVALIDARG},
      {"no sense", [&] { return scsi->GetInquiry(4, 56, buffer, nullptr); }, E_INVALIDARG},
      {"no buffer", [&] { return scsi->GetInquiry(4, 56, nullptr, sense); }, E_INVALIDARG},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.hr) << c.what;
  EXPECT_TRUE(transport_.commands.empty());
  scsi->Release();
}

TEST_F(Served, RefusesCallersOutsideThePolicy) {
  serve([](uid_t, gid_t) { return false; });
  IScsiPathThrough* scsi = connect();
  ASSERT_NE(scsi, nullptr);
  unsigned char inquiry[56], sense[3];
  EXPECT_EQ(scsi->GetInquiry(4, 56, inquiry, sense), RPC_E_DISCONNECTED);
  scsi->Release();
  EXPECT_EQ(server_->refused(), 1);
  EXPECT_TRUE(transport_.commands.empty());
}

TEST_F(Served, RefusesAnotherUserOutsideTheGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  group* lumaport = getgrnam("lumaport");
  fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::others_exec |
                                      fs::perms::group_exec);
  // Forked before the server's thread runs, let through once it listens.
  lp::test::GatedChild child([&] {
    if (lumaport) {
      // nobody must not be a member for this test to mean anything
      for (char** m = lumaport->gr_mem; *m; ++m)
        if (std::string(*m) == "nobody") return 3;
    }
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 4;
    IScsiPathThrough* scsi = nullptr;
    if (connectPathThrough(socket_, &scsi) != S_OK) return 5;
    unsigned char inquiry[56], sense[3];
    const HRESULT hr = scsi->GetInquiry(4, 56, inquiry, sense);
    scsi->Release();
    return hr == RPC_E_DISCONNECTED ? 0 : 6;
  });
  serve(lumaportGroupPolicy(), 0666);  // only the policy stands in the caller's way
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(server_->refused(), 1);
  EXPECT_TRUE(transport_.commands.empty());
}

// CPU time (user + system, in clock ticks) a process has used so far.
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// Descriptors a forked server holds back, given free on SIGUSR1.
std::vector<int> g_heldBack;

void freeHeldBack(int) {
  for (int fd : g_heldBack) close(fd);
}

// Callers queue up while the server has no descriptor left for them: it rests instead of
// spinning, keeps the caller it has, and takes the waiting ones once descriptors are free.
TEST_F(Served, RestsWhileDescriptorsRunOut) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own (pipes, /proc/self/maps) "
                  "and ends a process that has none";
#endif
  std::optional<lp::UnixListener> listener = lp::listenUnixSocket(socket_, 0600);
  ASSERT_TRUE(listener);
  const int child = lp::test::forkChild([&] {
    DeviceResolver resolver(m_.sources);
    ScsiServer server(listener->socket.release(), ownerPolicy(getuid()), resolver, transport_);
    std::vector<int> filler;  // every descriptor taken but one
    for (int fd; filler.size() < 4096 && (fd = dup(0)) >= 0;) filler.push_back(fd);
    const rlimit room{static_cast<rlim_t>(filler.back() + 1),
                      static_cast<rlim_t>(filler.back() + 1)};
    if (setrlimit(RLIMIT_NOFILE, &room) != 0) return 1;
    for (int fd; (fd = dup(0)) >= 0;) filler.push_back(fd);
    close(filler.back());
    filler.pop_back();
    g_heldBack.assign(filler.end() - 16, filler.end());
    signal(SIGUSR1, freeHeldBack);
    server.run(false);
    return 0;
  });
  listener->socket.reset();
  std::vector<IScsiPathThrough*> callers(4, nullptr);
  for (IScsiPathThrough*& caller : callers) ASSERT_EQ(connectPathThrough(socket_, &caller), S_OK);

  const long before = cpuTicks(child);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(cpuTicks(child) - before, sysconf(_SC_CLK_TCK) / 4) << "the server spins";

  kill(child, SIGUSR1);
  unsigned char inquiry[56], sense[3];
  for (IScsiPathThrough* caller : callers) {
    EXPECT_EQ(caller->GetInquiry(4, 56, inquiry, sense), S_OK);
    caller->Release();
  }
  kill(child, SIGKILL);
  lp::test::waitChild(child);
}

// A caller that drips its frame delays no one and is dropped at the frame's deadline; a
// caller idle between calls for longer than that keeps its connection.
TEST_F(Served, DroppedDripperDelaysNoOneAndIdleCallersStay) {
  ServerLimits limits;
  limits.frameDeadline = std::chrono::milliseconds(300);
  serve(ownerPolicy(getuid()), 0600, limits);
  IScsiPathThrough* idle = connect();
  ASSERT_NE(idle, nullptr);
  unsigned char inquiry[56], sense[3];
  EXPECT_EQ(idle->GetInquiry(4, 56, inquiry, sense), S_OK);

  const int dripper = lp::connectUnixSocket(socket_);
  ASSERT_GE(dripper, 0);
  const uint8_t head[4] = {40, 0, 0, 0};
  ASSERT_EQ(send(dripper, head, sizeof head, MSG_NOSIGNAL), 4);
  std::future<bool> dropped = std::async(std::launch::async, [&] {
    for (int i = 0; i < 100; ++i) {  // a byte every 100 ms would take 4 s for the frame
      const uint8_t byte = 1;
      if (send(dripper, &byte, 1, MSG_NOSIGNAL) != 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  });
  IScsiPathThrough* busy = connect();
  ASSERT_NE(busy, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(busy->GetInquiry(4, 56, inquiry, sense), S_OK);
  busy->Release();
  EXPECT_TRUE(dropped.get());
  close(dripper);

  std::this_thread::sleep_for(limits.frameDeadline * 2);
  EXPECT_EQ(idle->GetInquiry(4, 56, inquiry, sense), S_OK);
  idle->Release();
}

// Callers over the whole limit, or over one user's share of it, are refused at once.
TEST_F(Served, RefusesCallersOverTheLimits) {
  struct {
    const char* what;
    size_t maxConnections, perUid;
  } cases[] = {{"all connections", 2, 16}, {"one user's share", 64, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServerLimits limits;
    limits.maxConnections = c.maxConnections;
    limits.perUid = c.perUid;
    serve(ownerPolicy(getuid()), 0600, limits);
    IScsiPathThrough* first = connect();
    IScsiPathThrough* second = connect();
    IScsiPathThrough* third = connect();
    ASSERT_TRUE(first && second && third);
    unsigned char inquiry[56], sense[3];
    EXPECT_EQ(first->GetInquiry(4, 56, inquiry, sense), S_OK);
    EXPECT_EQ(second->GetInquiry(4, 56, inquiry, sense), S_OK);
    EXPECT_EQ(third->GetInquiry(4, 56, inquiry, sense), RPC_E_DISCONNECTED);
    EXPECT_EQ(server_->refused(), 1);
    third->Release();
    second->Release();
    IScsiPathThrough* fourth = connect();  // a freed place is taken again
    EXPECT_EQ(fourth->GetInquiry(4, 56, inquiry, sense), S_OK);
    fourth->Release();
    first->Release();
    stopServing();
  }
}

// A device that does not answer holds up only the call made to it: another caller (here to
// the same card, through its own object) is served meanwhile, and the slow call still gets
// its reply once the device answers.
TEST_F(Served, AHangingCommandDelaysNoOtherCaller) {
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  std::atomic<bool> first{true};
  transport_.before = [&](const ScsiCommand&) {
    if (first.exchange(false)) answered.wait();
  };
  serve(ownerPolicy(getuid()));
  IScsiPathThrough* slow = connect();
  IScsiPathThrough* other = connect();
  ASSERT_TRUE(slow && other);
  std::future<HRESULT> hanging = std::async(std::launch::async, [&] {
    unsigned char inquiry[56], sense[3];
    return slow->GetInquiry(4, 56, inquiry, sense);
  });
  while (first) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  unsigned char inquiry[56], sense[3];
  for (int i = 0; i < 3; ++i) EXPECT_EQ(other->GetInquiry(4, 56, inquiry, sense), S_OK);
  unsigned long timeOut = 0;
  EXPECT_EQ(other->GetTimeOutValue(&timeOut), S_OK);
  EXPECT_EQ(hanging.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  answer.set_value();
  EXPECT_EQ(hanging.get(), S_OK);
  slow->Release();
  other->Release();
}

// Connections are never closed under their objects, so the last places are kept for users
// holding few: four users with a full share cannot shut out a fifth.
TEST_F(Served, TheLastPlacesAreKeptForUsersWithFew) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as several users";
  ServerLimits limits;
  limits.maxConnections = 8;
  limits.perUid = 4;
  limits.reserve = 3;
  limits.reserveShare = 1;
  serve([](uid_t, gid_t) { return true; }, 0777, limits);
  ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
  // Each user connects as many times as asked and reports how many objects answered.
  auto connectAs = [&](uid_t uid, int count) {
    int report[2];
    if (pipe(report) != 0) return std::make_pair(-1, -1);
    const int pid = lp::test::forkChild([&, uid, count] {
      if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) return 1;
      std::vector<IScsiPathThrough*> held;
      char answered = 0;
      for (int i = 0; i < count; ++i) {
        IScsiPathThrough* object = nullptr;
        unsigned long timeOut = 0;
        if (connectPathThrough(socket_, &object) == S_OK && object->GetTimeOutValue(&timeOut) == S_OK)
          ++answered;
        held.push_back(object);
      }
      if (write(report[1], &answered, 1) != 1) return 2;
      pause();  // holds its objects until killed
      return 0;
    });
    close(report[1]);
    char answered = -1;
    if (read(report[0], &answered, 1) != 1) answered = -1;
    close(report[0]);
    return std::make_pair(pid, int(answered));
  };
  std::vector<int> pids;
  const struct {
    uid_t uid;
    int asks, gets;
  } users[] = {{1001, 4, 4}, {1002, 4, 1}, {1003, 2, 1}, {1004, 2, 1}, {1005, 1, 1}, {1006, 1, 0}};
  for (const auto& u : users) {
    const auto [pid, answered] = connectAs(u.uid, u.asks);
    pids.push_back(pid);
    EXPECT_EQ(answered, u.gets) << "uid " << u.uid;
  }
  for (int pid : pids) {
    kill(pid, SIGKILL);
    lp::test::waitChild(pid);
  }
}

TEST(HostSwitches, ReadsTheWholeRestOfTheLine) {
  struct {
    std::vector<std::string> args;
    HostSwitch expected;
  } cases[] = {
      {{"/regserver"}, HostSwitch::RegServer},
      {{"-REGSERVER"}, HostSwitch::RegServer},
      {{"-RegServer", "now"}, HostSwitch::None},
      {{"-UnregServer"}, HostSwitch::UnregServer},
      {{"/Service"}, HostSwitch::Service},
      {{"-x", "/service"}, HostSwitch::Service},
      {{"--Service"}, HostSwitch::Service},
      {{"Service"}, HostSwitch::None},
      {{}, HostSwitch::None},
      {{"-Embedding"}, HostSwitch::None},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHostSwitch(c.args), c.expected);
}

std::string readDefault(const std::string& path, const std::string& name = "") {
  lp::reg::Key key = lp::reg::Key::open(lp::reg::Hive::ClassesRoot, path);
  std::string value;
  if (!key.valid() || key.readString(name, value) != lp::reg::Status::Ok) return "<none>";
  return value;
}

std::string lowered(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// An SQL condition: the value row (NEW or OLD) belongs to the key of the folded path.
std::string keyIs(const char* row, const std::string& folded) {
  return std::string("(SELECT folded FROM keys WHERE id = ") + row + ".key) = '" + folded + "'";
}

// A relocated machine with a fake service manager, for runs of the program's main routine.
struct HostSetup {
  HostSetup() {
    env.services = &services;
    env.modulePath = "/opt/lumaport/LPScsiHost";
  }
  lp::test::ScopedRoot root;
  lp::test::FakeServiceControl services;
  HostEnvironment env;
};

TEST(HostRegistration, RegistersAsServerOrServiceAndRemovesAll) {
  HostSetup host;
  HostEnvironment& env = host.env;
  lp::test::FakeServiceControl& services = host.services;
  const std::string appId = std::string("AppID\\") + kAppIdLpScsiHost;
  const std::string clsid = std::string("CLSID\\") + kClsidLpScsiPathThrough;

  EXPECT_EQ(runScsiHost({"/RegServer"}, env), 0);
  EXPECT_EQ(readDefault(appId), "LPScsiHost");
  EXPECT_EQ(readDefault("AppID\\LPScsiHost.EXE", "AppID"), kAppIdLpScsiHost);
  EXPECT_EQ(readDefault(clsid + "\\LocalServer32"), "/opt/lumaport/LPScsiHost");
  EXPECT_EQ(readDefault(clsid, "AppID"), kAppIdLpScsiHost);
  EXPECT_EQ(readDefault("LpScsiHost.LpScsiPathThrough\\CurVer"), "LpScsiHost.LpScsiPathThrough.1");
  EXPECT_EQ(readDefault(appId, "LocalService"), "<none>");
  EXPECT_EQ(services.find("LPScsiHost"), nullptr);

  EXPECT_EQ(runScsiHost({"-SERVICE"}, env), 0);
  EXPECT_EQ(readDefault(appId, "LocalService"), "LPScsiHost");
  EXPECT_EQ(readDefault(appId, "ServiceParameters"), "-Service");
  const auto* service = services.find("LPScsiHost");
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->definition.program, "/opt/lumaport/LPScsiHost");
  EXPECT_TRUE(service->definition.args.empty());
  EXPECT_TRUE(service->definition.socketActivated);
  EXPECT_EQ(service->definition.socketPath, serviceSocketPath());

  EXPECT_EQ(runScsiHost({"-regserver"}, env), 0);  // back to a plain server
  EXPECT_EQ(services.find("LPScsiHost"), nullptr);
  EXPECT_EQ(readDefault(appId, "LocalService"), "<none>");

  EXPECT_EQ(runScsiHost({"/Service"}, env), 0);
  EXPECT_EQ(runScsiHost({"/UnregServer"}, env), 0);
  EXPECT_EQ(services.find("LPScsiHost"), nullptr);
  for (const std::string& key : {appId, std::string("AppID\\LPScsiHost.EXE"), clsid,
                                 std::string("LpScsiHost.LpScsiPathThrough"),
                                 std::string("LpScsiHost.LpScsiPathThrough.1")})
    EXPECT_FALSE(lp::reg::Key::open(lp::reg::Hive::ClassesRoot, key).valid()) << key;
  EXPECT_TRUE(lp::reg::Key::open(lp::reg::Hive::ClassesRoot, "AppID").valid());
}

// A registration that could not save one of its changes exits non-zero, whichever change it was,
// also when the class itself was written; unregistration exits 0.
TEST(HostRegistration, AChangeThatWasNotSavedFailsTheRegistration) {
  const std::string appId = "software\\classes\\appid\\" + lowered(kAppIdLpScsiHost);
  const struct {
    const char* what;
    const char* change;
    bool registeredAsService;  // a service's registration was there before
    std::string refused;       // when the store refuses a change (an SQL condition on the value)
  } cases[] = {
      {"the AppID's name", "-RegServer", false, "NEW.name = '' AND " + keyIs("NEW", appId)},
      {"the program's AppID", "-RegServer", false, "NEW.name = 'AppID' AND " + keyIs("NEW", "software\\classes\\appid\\lpscsihost.exe")},
      {"LocalService", "-Service", false, "NEW.name = 'LocalService'"},
      {"ServiceParameters", "-Service", false, "NEW.name = 'ServiceParameters'"},
      {"the removal of LocalService", "-RegServer", true, "OLD.name = 'LocalService'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostSetup host;
    // The machine store as the install leaves it: made, with the AppID key.
    ASSERT_TRUE(lp::reg::Key::create(lp::reg::Hive::ClassesRoot, "AppID").valid());
    if (c.registeredAsService) { ASSERT_EQ(runScsiHost({"-Service"}, host.env), 0); }
    const bool removal = c.refused.rfind("OLD.", 0) == 0;
    ASSERT_TRUE(lp::test::runOnStore(lp::paths::machineStoreFile(),
                                     std::string("CREATE TRIGGER refuse BEFORE ") + (removal ? "DELETE" : "INSERT") +
                                         " ON vals WHEN " + c.refused + " BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    EXPECT_NE(runScsiHost({c.change}, host.env), 0);
    // The class script itself went through.
    EXPECT_EQ(readDefault(std::string("CLSID\\") + kClsidLpScsiPathThrough + "\\LocalServer32"), "/opt/lumaport/LPScsiHost");
    EXPECT_EQ(runScsiHost({"-UnregServer"}, host.env), 0);
  }
}

// Another process holds root's service-manager lock: registration gives up after its wait,
// says so and changes nothing.
TEST(HostRegistration, HeldServiceManagerLockEndsTheWaitAndChangesNothing) {
  HostSetup host;
  HostEnvironment& env = host.env;
  lp::test::FakeServiceControl& services = host.services;
  env.scmLockWait = std::chrono::milliseconds(200);
  int held[2], done[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(done), 0);
  const int child = lp::test::forkChild([&] {
    auto lock = lp::NamedMutex::create(lp::kScmLockName, true);
    char c = lock ? 'y' : 'n';
    if (write(held[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) return 2;
    return lock ? 0 : 1;
  });
  char c = 0;
  ASSERT_EQ(read(held[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  for (const char* change : {"-Service", "-RegServer", "-UnregServer"})
    EXPECT_EQ(runScsiHost({change}, env), kScmLockTimeout) << change;
  EXPECT_FALSE(lp::reg::Key::open(lp::reg::Hive::ClassesRoot,
                                  std::string("AppID\\") + kAppIdLpScsiHost).valid());
  EXPECT_EQ(services.find("LPScsiHost"), nullptr);
  ASSERT_EQ(write(done[1], &c, 1), 1);
  EXPECT_EQ(lp::test::waitChild(child), 0);
  for (int fd : {held[0], held[1], done[0], done[1]}) close(fd);

  EXPECT_EQ(runScsiHost({"-Service"}, env), 0);  // the lock is free again
  EXPECT_NE(services.find("LPScsiHost"), nullptr);
  // Root's lock lives in root's own folder, which no one else may enter.
  struct stat st {};
  ASSERT_EQ(stat(lp::paths::machineRootLocks().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const fs::path& file : lp::namedObjectFiles(lp::kScmLockName))
    EXPECT_EQ(file.parent_path(), lp::paths::machineRootLocks());
}

TEST(HostRun, WithoutRegistrationEndsWithTheRegistryError) {
  lp::test::ScopedRoot root;
  lp::test::FakeServiceControl services;
  HostEnvironment env;
  env.services = &services;
  EXPECT_EQ(runScsiHost({}, env), 2);
}

// Registered as a service but started by hand: it serves as a plain local server of its user
// and ends when the last object goes.
TEST(HostRun, ServesAsPlainServerUntilTheLastObjectGoes) {
  lp::test::ScopedRoot root;
  Machine m;
  lp::test::FakeServiceControl services;
  lp::test::FakeTransport transport;
  transport.targets[m.cardDevice].vendor = "ORVANE  ";
  HostEnvironment env;
  env.services = &services;
  env.modulePath = "/opt/lumaport/LPScsiHost";
  env.sources = m.sources;
  env.transport = &transport;
  ASSERT_EQ(runScsiHost({"-Service"}, env), 0);

  std::promise<void> serving;
  env.onServing = [&](ScsiServer&) { serving.set_value(); };
  std::future<int> run = std::async(std::launch::async, [&] { return runScsiHost({}, env); });
  serving.get_future().wait();

  lp::drives::Drive e;
  e.letter = 'E';
  e.root = m.card;
  lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({e}));
  IScsiPathThrough* scsi = nullptr;
  ASSERT_EQ(connectPathThrough(localServerSocketPath(), &scsi), S_OK);
  unsigned char inquiry[56], sense[3];
  EXPECT_EQ(scsi->GetInquiry(4, 56, inquiry, sense), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry) + 8, 8), "ORVANE  ");
  scsi->Release();
  EXPECT_EQ(run.get(), 0);
  struct stat st {};
  ASSERT_EQ(stat(localServerSocketPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  lp::drives::DriveTable::setProcessTable(nullptr);
}

// A plain server started for an object that never comes does not wait for ever.
TEST(HostRun, PlainServerWithoutAFirstCallerEnds) {
  HostSetup host;
  HostEnvironment& env = host.env;
  env.limits.firstCallerWait = std::chrono::milliseconds(200);
  ASSERT_EQ(runScsiHost({"-RegServer"}, env), 0);
  EXPECT_EQ(runScsiHost({}, env), 0);
}

std::string hostProgram() {
  const char* bin = std::getenv("LP_TEST_BIN_DIR");
  return bin ? std::string(bin) + "/LPScsiHost" : std::string();
}

// The drive E: at a temporary folder, which no real mount table holds.
class RealProgram : public testing::Test {
 protected:
  void SetUp() override {
    if (hostProgram().empty() || access(hostProgram().c_str(), X_OK) != 0)
      GTEST_SKIP() << "LPScsiHost is not built";
    lp::drives::Drive e;
    e.letter = 'E';
    e.root = folder_.path();
    lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({e}));
    env_.services = &services_;
    env_.modulePath = hostProgram();
  }
  void TearDown() override { lp::drives::DriveTable::setProcessTable(nullptr); }

  lp::test::ScopedRoot root_;
  lp::test::TempFolder folder_;
  lp::test::FakeServiceControl services_;
  HostEnvironment env_;
};

TEST_F(RealProgram, ClientStartsThePlainServerOnDemand) {
  IScsiPathThrough* scsi = nullptr;
  EXPECT_EQ(createPathThrough(&scsi), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(scsi, nullptr);
  ASSERT_EQ(runScsiHost({"/RegServer"}, env_), 0);

  ASSERT_EQ(createPathThrough(&scsi), S_OK);
  unsigned char inquiry[56], sense[3];
  // Served, but a folder is no removable disk in the program's own mount table.
  EXPECT_EQ(scsi->GetInquiry(4, 56, inquiry, sense), E_ACCESSDENIED);
  IScsiPathThrough* second = nullptr;
  ASSERT_EQ(createPathThrough(&second), S_OK);  // the running server takes it
  second->Release();
  EXPECT_EQ(scsi->GetInquiry(4, 56, inquiry, sense), E_ACCESSDENIED);
  scsi->Release();
  // The last object went, so the server ends and its socket no longer answers.
  IScsiPathThrough* late = nullptr;
  for (int i = 0; i < 200 && connectPathThrough(localServerSocketPath(), &late) == S_OK; ++i) {
    late->Release();
    late = nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(connectPathThrough(localServerSocketPath(), &late), S_OK);
}

// Starts the program as systemd hands a socket over: fd 3, LISTEN_FDS and LISTEN_PID.
pid_t startActivated(const std::string& socketPath) {
  std::optional<lp::UnixListener> listener = lp::listenUnixSocket(socketPath, 0600);
  if (!listener) return -1;
  const int listening = listener->socket.get();
  const pid_t child = fork();
  if (child == 0) {
    if (dup2(listening, 3) < 0) _exit(100);
    setenv("LISTEN_FDS", "1", 1);
    setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
    const std::string program = hostProgram();
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(101);
  }
  return child;
}

TEST_F(RealProgram, ServesUnderSocketActivationUntilStopped) {
  gid_t lumaport = 0;
  if (geteuid() != 0 && lp::groupIdOf("lumaport", lumaport) == lp::Lookup::Found &&
      lp::accountInGroup(geteuid(), lumaport))
    GTEST_SKIP() << "needs a runner outside the group lumaport";
  ASSERT_EQ(runScsiHost({"-Service"}, env_), 0);
  const std::string socketPath = (folder_.path() / "activated.sock").string();
  const pid_t child = startActivated(socketPath);
  ASSERT_GT(child, 0);
  // Root passes the service's access check; anyone else outside the group "lumaport" does not.
  const HRESULT expected = geteuid() == 0 ? E_ACCESSDENIED : RPC_E_DISCONNECTED;
  for (int round = 0; round < 2; ++round) {  // a service stays when its objects go
    IScsiPathThrough* scsi = nullptr;
    ASSERT_EQ(connectPathThrough(socketPath, &scsi), S_OK);
    unsigned char inquiry[56], sense[3];
    EXPECT_EQ(scsi->GetInquiry(4, 56, inquiry, sense), expected);
    scsi->Release();
  }
  kill(child, SIGTERM);
  EXPECT_EQ(lp::test::waitChild(child), 0);
}

// Another listener holds the service's control channel: the service says it is not installed
// and ends instead of running without one.
TEST_F(RealProgram, EndsWhenItsControlChannelCannotListen) {
  ASSERT_EQ(runScsiHost({"-Service"}, env_), 0);
  std::optional<lp::UnixListener> squatter = lp::listenUnixSocket(
      lp::serviceControlSocket(kScsiServiceName, lp::ServiceScope::System), 0600);
  ASSERT_TRUE(squatter);
  const pid_t child = startActivated((folder_.path() / "activated.sock").string());
  ASSERT_GT(child, 0);
  EXPECT_EQ(lp::test::waitChild(child), 1);
}

// What the host logs it also says on stderr, where a user who started it sees it (many
// machines have no system log); an unknown switch still runs it.
TEST_F(RealProgram, SaysAMissingRegistrationOnStderr) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    unsetenv("JOURNAL_STREAM");
    const std::string program = hostProgram();
    execl(program.c_str(), program.c_str(), "-Unknown", static_cast<char*>(nullptr));
    _exit(101);
  }
  close(out[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  EXPECT_EQ(lp::test::waitChild(child), 2);  // the registry's "not found"
  EXPECT_NE(said.find("not registered"), std::string::npos) << said;
  EXPECT_NE(said.find("-RegServer"), std::string::npos) << said;
  // Relocated, as every test runs: the installer registers nothing there.
  EXPECT_NE(said.find("LUMAPORT_ROOT"), std::string::npos) << said;
  EXPECT_EQ(said.find("lumaport-install"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}  // namespace
