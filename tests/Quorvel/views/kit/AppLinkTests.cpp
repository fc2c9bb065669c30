#include <gtest/gtest.h>

#include "../../app/AppModelFixture.hpp"
#include "Quorvel/views/kit/AppLink.hpp"

namespace quorvel {
namespace {

class AppLinkTest : public testing::AppModelTest {};

// What a view model connected to the model and to its parts is heard until it follows another model or
// none, and no longer after that.
TEST_F(AppLinkTest, ConnectionsAreDroppedWhenTheLinkMoves) {
    make();
    AppLink link;
    QObject receiver;
    int heard = 0;
    const auto hear = [&] { ++heard; };
    const auto signal = [&] {
        emit model->meetingsChanged();
        model->settings()->setRecordSystemAudio(!model->settings()->recordSystemAudio());
    };

    ASSERT_TRUE(link.retarget(model.get()));
    EXPECT_EQ(static_cast<AppModel*>(link), model.get());
    link.keep({QObject::connect(model.get(), &AppModel::meetingsChanged, &receiver, hear),
               QObject::connect(model->settings(), &AppSettings::recordSystemAudioChanged, &receiver, hear)});
    signal();
    EXPECT_EQ(heard, 2);

    // The same model again keeps what was connected.
    EXPECT_FALSE(link.retarget(model.get()));
    signal();
    EXPECT_EQ(heard, 4);

    ASSERT_TRUE(link.retarget(nullptr));
    EXPECT_EQ(static_cast<AppModel*>(link), nullptr);
    signal();
    EXPECT_EQ(heard, 4);
}

}  // namespace
}  // namespace quorvel
