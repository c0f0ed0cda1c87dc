// The session's single-instance claim with real mutexes, each test on a name of its own so
// that managers other tests start are never in the way.

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/single_instance.h"

namespace brenvik {
namespace {

using namespace std::chrono_literals;

std::string unique_mutex_name(const char* test) {
  return std::string("Local\\BrenvikConnector.Test.") + test + "." + std::to_string(GetCurrentProcessId());
}

std::unique_ptr<InstanceSystem> instance_on(const std::string& name) {
  return session_instance_system([] { return false; }, name);
}

// A claim made and held on a thread of its own (a mutex is owned by a thread, and a thread
// may take again what it owns), let go or dropped when told.
class HolderThread {
 public:
  explicit HolderThread(const std::string& name, bool let_go_when_done = true) {
    thread_ = std::thread([this, name, let_go_when_done] {
      auto holder = instance_on(name);
      claimed_.set_value(holder->claim());
      done_.get_future().wait();
      if (let_go_when_done) {
        holder.reset();
      } else {
        kept_ = std::move(holder);  // the thread ends still owning the mutex
      }
    });
  }
  ~HolderThread() {
    finish();
  }
  HolderThread(const HolderThread&) = delete;
  HolderThread& operator=(const HolderThread&) = delete;

  InstanceClaim claim() { return claimed_.get_future().get(); }
  void finish() {
    if (thread_.joinable()) {
      done_.set_value();
      thread_.join();
    }
  }

 private:
  std::promise<InstanceClaim> claimed_;
  std::promise<void> done_;
  std::unique_ptr<InstanceSystem> kept_;
  std::thread thread_;
};

TEST(SessionInstance, TheFirstClaimIsHeldUntilItsOwnerLetsGoAndThenPassesToTheWaiter) {
  const std::string name = unique_mutex_name("release");
  HolderThread first(name);
  ASSERT_EQ(first.claim(), InstanceClaim::first);
  auto second = instance_on(name);
  ASSERT_EQ(second->claim(), InstanceClaim::taken);
  EXPECT_EQ(second->wait_for_release(200ms), InstanceWait::timed_out);
  first.finish();
  EXPECT_EQ(second->wait_for_release(10s), InstanceWait::acquired);
  // Now the second holds it, as a first manager would.
  HolderThread third(name);
  EXPECT_EQ(third.claim(), InstanceClaim::taken);
}

TEST(SessionInstance, AClaimWhoseOwnerEndedWithoutLettingGoPassesToTheWaiter) {
  const std::string name = unique_mutex_name("abandoned");
  HolderThread first(name, false);
  ASSERT_EQ(first.claim(), InstanceClaim::first);
  auto second = instance_on(name);
  ASSERT_EQ(second->claim(), InstanceClaim::taken);
  first.finish();
  EXPECT_EQ(second->wait_for_release(10s), InstanceWait::acquired);
}

TEST(SessionInstance, AMutexThatShutsUsOutCountsAsAManagerRunningAsAdministrator) {
  const std::string name = unique_mutex_name("elevated");
  // What an elevated manager's mutex looks like from a process of lower integrity: it
  // grants this process nothing. Here a descriptor with an empty access list does that.
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:", SDDL_REVISION_1,
                                                                   &attributes.lpSecurityDescriptor, nullptr));
  const std::wstring wide_name(name.begin(), name.end());
  const HANDLE held = CreateMutexW(&attributes, TRUE, wide_name.c_str());
  LocalFree(attributes.lpSecurityDescriptor);
  ASSERT_NE(held, nullptr);
  auto second = instance_on(name);
  EXPECT_EQ(second->claim(), InstanceClaim::taken_by_elevated);
  CloseHandle(held);
}

}  // namespace
}  // namespace brenvik
