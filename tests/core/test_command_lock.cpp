// The command lock: builds and mail runs overlap, and the commands come back only when neither
// is under way, whichever ends first.

#include "core/CommandLock.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace velmora;

namespace {

using Step = std::function<void(CommandLock&)>;
const Step Lock = [](CommandLock& l) { l.Lock(); };
const Step Unlock = [](CommandLock& l) { l.Unlock(); };
const Step BeginBuild = [](CommandLock& l) { l.BeginBuild(); };
const Step EndBuild = [](CommandLock& l) { l.EndBuild(); };
const Step BeginMail = [](CommandLock& l) { l.BeginMail(); };
const Step EndMail = [](CommandLock& l) { l.EndMail(); };

}  // namespace

TEST(CommandLock, TheCommandsComeBackOnlyWhenNoRunIsLeft) {
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::vector<bool> enabled;  // as each step leaves it, and as its signal says
    } cases[] = {
        {"a build", {BeginBuild, EndBuild}, {false, true}},
        {"a mail run", {BeginMail, EndMail}, {false, true}},
        {"a build ending during a mail run", {BeginMail, BeginBuild, EndBuild, EndMail}, {false, false, false, true}},
        {"a mail run ending during a build", {BeginBuild, BeginMail, EndMail, EndBuild}, {false, false, false, true}},
        {"a send command that finds nothing to send", {Lock, Unlock}, {false, true}},
        {"a send click during a build", {BeginBuild, Lock, Unlock, EndBuild}, {false, false, false, true}},
        {"an unlock while a mail run goes on", {BeginMail, Unlock, EndMail}, {false, false, true}},
        // Every setting is announced, also one to the state it had: the commands changed by
        // other rules meanwhile are brought back in line.
        {"unlocking what is unlocked", {Unlock, Unlock}, {true, true}},
    };
    for (const auto& c : cases) {
        CommandLock lock;
        std::vector<bool> heard;
        QObject::connect(&lock, &CommandLock::Changed, [&heard](bool on) { heard.push_back(on); });
        std::vector<bool> states;
        for (const Step& step : c.steps) {
            step(lock);
            states.push_back(lock.CommandsEnabled());
        }
        EXPECT_EQ(states, c.enabled) << c.name;
        EXPECT_EQ(heard, c.enabled) << c.name;
        EXPECT_FALSE(lock.BuildRunning() || lock.MailRunning()) << c.name;
    }
}

TEST(CommandLock, StartsUnlockedAndClosingIsNeverTakenBack) {
    CommandLock lock;
    EXPECT_TRUE(lock.CommandsEnabled());
    EXPECT_FALSE(lock.Closing());
    lock.BeginBuild();
    EXPECT_TRUE(lock.BuildRunning());
    lock.SetClosing();
    lock.EndBuild();
    // Closing leaves the commands as they are; it only tells the runs how to end.
    EXPECT_TRUE(lock.Closing());
    EXPECT_TRUE(lock.CommandsEnabled());
}
