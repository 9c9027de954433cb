// Double clicks from the pumps that delivered the presses: a slow frame
// between two quick presses never splits them, a real pause does.
#include <gtest/gtest.h>

#include <vector>

#include "engine/DoubleClick.h"

namespace {

struct Press {
    float x, y;
};
// One pump: its start time and the presses it delivered.
struct Pump {
    double seconds;
    std::vector<Press> presses;
};

TEST(DoubleClicks, TheLeastPossibleIntervalDecides) {
    struct Case {
        const char* name;
        std::vector<Pump> pumps;
        bool doubled;  // in the last pump, inside 0..10 x 0..10
    };
    const Case cases[] = {
        {"fast frames, presses 0.1 s apart", {{0.0, {{5, 5}}}, {0.05, {}}, {0.1, {{5, 5}}}}, true},
        {"fast frames, presses 0.5 s apart", {{0.0, {{5, 5}}}, {0.45, {}}, {0.5, {{5, 5}}}}, false},
        {"consecutive pumps after a 2 s frame", {{0.0, {{5, 5}}}, {2.0, {{5, 5}}}}, true},
        {"both presses in one pump", {{0.0, {}}, {3.0, {{5, 5}, {5, 5}}}}, true},
        {"a 2 s frame between the pumps", {{0.0, {{5, 5}}}, {2.0, {}}, {2.02, {{5, 5}}}}, false},
        {"the second press too far away", {{0.0, {{2, 2}}}, {0.05, {{9, 9}}}}, false},
        {"a double click outside the rectangle", {{0.0, {{20, 5}}}, {0.05, {{20, 5}}}}, false},
        {"a third press is no second double click", {{0.0, {{5, 5}}}, {0.05, {{5, 5}}}, {0.1, {{5, 5}}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        input::DoubleClicks clicks;
        for (const Pump& p : c.pumps) {
            clicks.BeginPump(p.seconds);
            for (const Press& q : p.presses) clicks.Press(q.x, q.y);
        }
        EXPECT_EQ(clicks.DoubleClickedIn(0, 0, 10, 10), c.doubled);
    }
}

TEST(DoubleClicks, LastsOnlyForThePumpThatDeliveredIt) {
    input::DoubleClicks clicks;
    clicks.BeginPump(0.0);
    clicks.Press(5, 5);
    clicks.BeginPump(0.02);
    clicks.Press(5, 5);
    EXPECT_TRUE(clicks.DoubleClickedIn(0, 0, 10, 10));
    clicks.BeginPump(0.04);
    EXPECT_FALSE(clicks.DoubleClickedIn(0, 0, 10, 10));
}

}  // namespace
