// The window on a high-density screen. ctest runs these at 125%, 150% (a
// 144 dpi screen) and 200% as well; VELMORA_EXPECTED_RATIO names the ratio.

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "WindowFixture.h"

namespace velmora {
namespace {

double ExpectedRatio() {
    const QByteArray ratio = qgetenv("VELMORA_EXPECTED_RATIO");
    return ratio.isEmpty() ? 1.0 : ratio.toDouble();
}

TEST_F(WindowTest, WindowRendersAtTheScreensOwnRatio) {
    TApp& app = Open(1.0);
    const double ratio = ExpectedRatio();
    EXPECT_DOUBLE_EQ(app.devicePixelRatio(), ratio) << "a fractional factor is not rounded";
    EXPECT_EQ(app.size(), QSize(442, 273)) << "the layout is in device-independent pixels";

    // Drawn at the device's resolution, not enlarged afterwards.
    const QPixmap shot = app.grab();
    EXPECT_DOUBLE_EQ(shot.devicePixelRatio(), ratio);
    EXPECT_NEAR(shot.width(), 442 * ratio, 1.0);
    EXPECT_NEAR(shot.height(), 273 * ratio, 1.0);
}

TEST(BundledIconTest, EverySizeIsDrawnForItself) {
    const QIcon icon = BundledIcon();
    const std::vector<int> sizes = {16, 22, 24, 32, 48, 64, 128, 256, 512};
    std::vector<int> available;
    for (const QSize& size : icon.availableSizes()) {
        EXPECT_EQ(size.width(), size.height());
        available.push_back(size.width());
    }
    std::sort(available.begin(), available.end());
    EXPECT_EQ(available, sizes);

    // At a ratio a PNG exists for, the icon is that PNG, pixel for pixel.
    const double ratio = ExpectedRatio();
    for (const int logical : {16, 24, 32, 64, 128, 256}) {
        const int device = static_cast<int>(std::lround(logical * ratio));
        if (std::find(sizes.begin(), sizes.end(), device) == sizes.end()) {
            continue;
        }
        SCOPED_TRACE(logical);
        const QImage drawn = icon.pixmap(QSize(logical, logical), ratio).toImage();
        const QImage shipped(QStringLiteral(":/icons/velmora-%1.png").arg(device));
        ASSERT_EQ(drawn.size(), QSize(device, device));
        ASSERT_FALSE(shipped.isNull());
        EXPECT_EQ(drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  shipped.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
}

}  // namespace
}  // namespace velmora
