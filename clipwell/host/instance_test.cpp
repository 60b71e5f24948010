// One copy per data folder, within one test process: the second claim plays
// the later launch (the two-process tests run the real program).

#include "host/instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/testsupport.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A folder name of its own per test: tests of other processes run at once.
std::string Folder(const std::string& name) {
    return "/instance-test/" + std::to_string(platform::CurrentProcessId()) + "/" + name;
}

TEST(CommandLine, LinksOptionsAndTheirErrors) {
    struct Case {
        std::vector<std::string> args;
        bool ok, serve;
        std::string address;
        std::vector<std::string> links;
    };
    const Case cases[] = {
        {{}, true, false, "", {}},
        {{"https://a/1", "https://b/2"}, true, false, "", {"https://a/1", "https://b/2"}},
        {{"--serve"}, true, true, "", {}},
        {{"--serve", "0.0.0.0:8080", "https://a/1"}, true, true, "0.0.0.0:8080", {"https://a/1"}},
        // A link after --serve is a link, not the address.
        {{"--serve", "https://a/1"}, true, true, "", {"https://a/1"}},
        {{"--serve=[::1]:9000"}, true, true, "[::1]:9000", {}},
        // A video id may start with "-": after "--" everything is a link.
        {{"--", "-abcdEFGH12", "--serve"}, true, false, "", {"-abcdEFGH12", "--serve"}},
        {{"--bogus"}, false, false, "", {}},
        {{"https://a/1", "-x"}, false, false, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto r = host::ParseCommandLine(c.args);
        ASSERT_EQ(r.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_THAT(r.error().Text(), HasSubstr(host::kUsage));
            continue;
        }
        EXPECT_EQ(r->serve, c.serve);
        EXPECT_EQ(r->address, c.address);
        EXPECT_EQ(r->links, c.links);
    }
}

TEST(Handoff, BytesRoundTripAndMalformedOnesAreRefused) {
    const std::vector<std::string> args{"https://a/1", "", "ünïcode link"};
    auto back = host::detail::DecodeArgs(host::detail::EncodeArgs(args));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, args);
    EXPECT_TRUE(host::detail::DecodeArgs("")) << "a launch without arguments";
    EXPECT_FALSE(host::detail::DecodeArgs(std::string("cut\0short", 9)));
    EXPECT_FALSE(host::detail::DecodeArgs(std::string(host::kMaxHandoffBytes + 1, '\0')));
    EXPECT_NE(host::detail::EndpointName("/home/a/data"), host::detail::EndpointName("/home/b/data"));
    EXPECT_EQ(host::detail::EndpointName("/home/a/data"), host::detail::EndpointName("/home/a/data"));
}

// Records the hand-offs an owner got and answers with a fixed text.
struct Recorder {
    std::mutex mu;
    std::vector<std::vector<std::string>> got;
    std::string answer;
    host::HandoffHandler Handler() {
        return [this](const std::vector<std::string>& args) {
            std::lock_guard l(mu);
            got.push_back(args);
            return answer;
        };
    }
};

TEST(Instance, ALaterLaunchHandsItsArgumentsToTheOwnerAndGetsItsAnswer) {
    const std::string dir = Folder("handoff");
    auto first = host::ClaimInstance(dir, {});
    ASSERT_TRUE(first) << first.error().Text();
    ASSERT_TRUE(first->owner);
    Recorder rec;
    rec.answer = "https://bad: refused\n";
    first->owner->Serve(rec.Handler());

    auto second = host::ClaimInstance(dir, {"https://a/1", "https://bad"});
    ASSERT_TRUE(second) << second.error().Text();
    EXPECT_FALSE(second->owner);
    ASSERT_TRUE(second->handedOff);
    EXPECT_EQ(*second->handedOff, rec.answer);
    EXPECT_THAT(rec.got, ElementsAre(ElementsAre("https://a/1", "https://bad")));

    // Only asking: the folder is owned, nothing is sent.
    auto asking = host::ClaimInstance(dir, {"https://c/3"}, /*handOff=*/false);
    ASSERT_TRUE(asking);
    EXPECT_FALSE(asking->owner);
    EXPECT_FALSE(asking->handedOff);
    EXPECT_EQ(rec.got.size(), 1U);

    // Another data folder is another copy's.
    auto other = host::ClaimInstance(Folder("handoff-other"), {"https://a/1"});
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->owner);
}

TEST(Instance, ALaunchDuringTheOwnersEndWaitsAndThenOwnsTheFolder) {
    const std::string dir = Folder("ending");
    auto first = host::ClaimInstance(dir, {});
    ASSERT_TRUE(first && first->owner);
    Recorder rec;
    first->owner->Serve(rec.Handler());
    first->owner->Stop();  // the window has closed; the program still ends

    std::atomic<bool> claimed{false};
    core::Result<host::InstanceClaim> later = core::Fail("not yet");
    std::thread launch([&] {
        later = host::ClaimInstance(dir, {"https://a/1"}, true, {.attempts = 600});
        claimed = true;
    });
    // Told to try again while this owner lives, however long that takes.
    auto probe = host::ClaimInstance(dir, {"https://probe"}, true, {.attempts = 3});
    EXPECT_FALSE(probe) << "an ending owner took a hand-off";
    EXPECT_FALSE(claimed);
    first->owner.reset();  // the process ends
    launch.join();
    ASSERT_TRUE(later) << later.error().Text();
    EXPECT_TRUE(later->owner) << "the later launch did not take the folder over";
    EXPECT_TRUE(rec.got.empty());
}

// An owner that ends with a launch still waiting for its turn (not yet
// taken from the queue) drops that launch's connection: the launch tries
// again and owns the folder.
TEST(Instance, AnOwnerEndingWithALaunchInItsQueueLetsThatLaunchOwn) {
    const std::string dir = Folder("queued");
    auto first = host::ClaimInstance(dir, {});
    ASSERT_TRUE(first && first->owner);  // never serves: a launch waits in its queue
    core::Result<host::InstanceClaim> later = core::Fail("not yet");
    std::thread launch([&] { later = host::ClaimInstance(dir, {"https://a/1"}, true, {.attempts = 600}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    first->owner.reset();
    launch.join();
    ASSERT_TRUE(later) << later.error().Text();
    EXPECT_TRUE(later->owner);
}

TEST(Instance, ACommandLineOverTheLimitIsNotSent) {
    const std::string dir = Folder("limit");
    auto first = host::ClaimInstance(dir, {});
    ASSERT_TRUE(first && first->owner);
    Recorder rec;
    first->owner->Serve(rec.Handler());
    auto big = host::ClaimInstance(dir, {std::string(host::kMaxHandoffBytes, 'x')});
    EXPECT_FALSE(big);
    EXPECT_TRUE(rec.got.empty());
}

// The real case: the owner is another process.
TEST(Instance, ALaunchHandsItsArgumentsToAnOwnerInAnotherProcess) {
    using namespace std::chrono_literals;
    testsupport::TempDir tmp;
    const std::string dir = Folder("processes"), ready = tmp / "ready", release = tmp / "release", out = tmp / "handed";
    std::thread holder([&] {
        platform::ProcessOptions o;
        o.program = platform::JoinPath({testsupport::BuildBinDir(), "instance_holder" + testsupport::ExeSuffix()});
        o.args = {dir, ready, release, out};
        o.timeLimit = 60s;
        auto r = platform::RunProcess(o);
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_TRUE(r->Succeeded()) << platform::ExitStatusText(*r);
    });
    for (int i = 0; i < 3000 && !platform::Stat(ready); ++i) std::this_thread::sleep_for(10ms);

    auto launch = host::ClaimInstance(dir, {"https://a/1", "--serve"});
    EXPECT_TRUE(launch && launch->handedOff && launch->handedOff->empty());
    EXPECT_EQ(platform::ReadFile(out).value_or(""), "https://a/1\n--serve\n");
    auto asking = host::ClaimInstance(dir, {}, /*handOff=*/false);
    EXPECT_TRUE(asking && !asking->owner && !asking->handedOff) << "two owners of one folder";

    (void)platform::WriteFile(release, "");
    holder.join();
    // The owner has ended: the next launch owns the folder.
    auto next = host::ClaimInstance(dir, {});
    ASSERT_TRUE(next) << next.error().Text();
    EXPECT_TRUE(next->owner);
}

}  // namespace
