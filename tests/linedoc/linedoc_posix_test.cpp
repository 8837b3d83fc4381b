// POSIX-only save behaviour: permission bits kept, and a symbolic link
// planted at the temporary file's name never followed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "linedoc/XMLDoc.h"
#include "linedoc_test_util.h"

namespace {

namespace fs = std::filesystem;
using linedoc_test::ReadBytes;
using linedoc_test::ScopedFileSystem;
using linedoc_test::TempDir;
using linedoc_test::WriteBytes;

const char kOld[] = "<widl>\r\n<service name=\"old\"/>\r\n</widl>\r\n";

TEST(LineDocSave, KeepsTheOldFilesPermissions) {
  for (fs::perms perms : {fs::perms(0640), fs::perms(0604), fs::perms(0666)}) {
    SCOPED_TRACE(static_cast<int>(perms));
    TempDir dir;
    const std::string path = dir.File("kb.xml");
    WriteBytes(path, kOld);
    fs::permissions(path, perms);
    CXMLDoc doc;
    ASSERT_EQ(doc.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_OK);
    ASSERT_EQ(doc.SaveXMLDoc(), 1);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask, perms);
  }
}

// Plants a symbolic link at the first temporary name the save asks for.
class PlantingFileSystem : public CXMLFileSystem {
 public:
  explicit PlantingFileSystem(std::string target) : m_target(std::move(target)) {}
  int CreateTemp(const char* path, unsigned mode) override {
    if (m_planted.empty()) {
      m_planted = path;
      fs::create_symlink(m_target, m_planted);
      m_nFirst = CXMLFileSystem::CreateTemp(path, mode);
      if (m_nFirst >= 0) return m_nFirst;
      return -1;
    }
    return CXMLFileSystem::CreateTemp(path, mode);
  }
  std::string m_target;
  std::string m_planted;
  int m_nFirst = -2;
};

TEST(LineDocSave, TemporaryFileIsCreatedExclusivelyAndNeverFollowsAPlantedLink) {
  TempDir dir;
  const std::string path = dir.File("kb.xml");
  const std::string victim = dir.File("victim");
  WriteBytes(path, kOld);
  WriteBytes(victim, "precious");
  CXMLDoc doc;
  ASSERT_EQ(doc.LoadXMLDoc(path.c_str()), XMLDOC_LOAD_OK);
  ASSERT_EQ(doc.DelLine(1), 1);

  PlantingFileSystem planting(victim);
  {
    ScopedFileSystem installed(&planting);
    EXPECT_EQ(doc.SaveXMLDoc(), 1);
  }
  EXPECT_EQ(planting.m_nFirst, -1);  // the link's name was refused
  EXPECT_EQ(ReadBytes(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(planting.m_planted));
  EXPECT_EQ(ReadBytes(path), "<widl>\r\n</widl>\r\n");
  EXPECT_FALSE(fs::is_symlink(path));

  // The same for a link to a name that does not exist yet.
  CXMLFileSystem real;
  const std::string dangling = dir.File("dangling");
  fs::create_symlink(dir.File("would-be-created"), dangling);
  EXPECT_EQ(real.CreateTemp(dangling.c_str(), 0600), -1);
  EXPECT_FALSE(fs::exists(dir.File("would-be-created")));
}

}  // namespace
