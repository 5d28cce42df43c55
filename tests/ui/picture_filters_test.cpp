// The open dialogs' filters and a drop's names come from the registry: a
// format codecFor() takes shows with every one of its extensions, and one it
// only refuses shows nowhere.
#include <map>
#include <set>
#include <string>

#include <QMimeData>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include "codecs/registry.h"
#include "ui/picture_filters.h"

namespace destreak {
namespace {

// "Name (*.a *.b);;..." as name -> patterns.
std::map<std::string, std::set<std::string>> filterGroups() {
  std::map<std::string, std::set<std::string>> groups;
  for (const QString& group : pictureFileFilters().split(QStringLiteral(";;"))) {
    // The name ends at the first opening parenthesis, so a group without a name, or without a
    // closing parenthesis at its end, fails here.
    const qsizetype open = group.indexOf(QLatin1Char('('));
    EXPECT_TRUE(open > 0 && group.endsWith(QLatin1Char(')'))) << group.toStdString();
    std::set<std::string>& patterns = groups[group.left(open).trimmed().toStdString()];
    // Cutting after the opening parenthesis and dropping the last character leaves the bare
    // patterns: "X (*.a *.b)" gives "*.a" and "*.b". A pattern that repeats within one group name
    // fails the insert.
    for (const QString& pattern : group.mid(open + 1).chopped(1).split(QLatin1Char(' '))) {
      EXPECT_TRUE(patterns.insert(pattern.toStdString()).second) << "twice: " << group.toStdString();
    }
  }
  return groups;
}

TEST(PictureFilters, NameEveryExtensionCodecForTakesForAFilteredFormatAndNoOther) {
  const auto groups = filterGroups();
  // This has to stop the test, since at() on the next line throws when the group is absent.
  ASSERT_TRUE(groups.count("All pictures"));
  const std::set<std::string>& all = groups.at("All pictures");
  std::size_t filtered = 0;
  for (const PictureFormat& format : pictureFormats()) {
    const std::string name(format.displayName);
    EXPECT_EQ(groups.count(name), format.filtered ? 1u : 0u) << name;
    for (std::string_view extension : format.extensions) {
      const std::string pattern = "*." + std::string(extension);
      // The pattern picks exactly the names codecFor() sends to this codec.
      EXPECT_EQ(codecFor("m42." + std::string(extension)), format.codec) << pattern;
      EXPECT_EQ(all.count(pattern), format.filtered ? 1u : 0u) << pattern;
      if (format.filtered) {
        EXPECT_EQ(groups.at(name).count(pattern), 1u) << name << " " << pattern;
        // Counts one per extension of a filtered format, while the "All pictures" patterns are a
        // set. The sizes therefore match only if no two filtered formats share an extension and
        // the group holds no pattern from elsewhere.
        ++filtered;
      }
    }
  }
  EXPECT_EQ(all.size(), filtered) << "All pictures names only the formats' own patterns";
  for (const char* wanted : {"*.bmp", "*.tiff", "*.fits", "*.xisf"}) EXPECT_EQ(all.count(wanted), 1u) << wanted;
}

// The upper-case .FITS name must be kept with its spelling unchanged. The .ico and .txt files are
// left out, and so is the web address, although it ends in .png. The kept paths stay in the order
// of the drop.
TEST(PictureFilters, ADropKeepsTheLocalFilesOfFilteredFormatsOnly) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QStringLiteral("/data/m42.FITS")), QUrl::fromLocalFile(QStringLiteral("/data/a.xisf")),
                QUrl::fromLocalFile(QStringLiteral("/data/icon.ico")), QUrl::fromLocalFile(QStringLiteral("/data/notes.txt")),
                QUrl::fromLocalFile(QStringLiteral("/data/b.tif")), QUrl(QStringLiteral("https://example.org/c.png"))});
  EXPECT_EQ(droppedFiles(data), (QStringList{QStringLiteral("/data/m42.FITS"), QStringLiteral("/data/a.xisf"),
                                             QStringLiteral("/data/b.tif")}));
}

}  // namespace
}  // namespace destreak
