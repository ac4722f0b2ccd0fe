#include "install/install_test_support.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <nlohmann/json.hpp>
#include <ostream>

namespace qw::testing {

std::ostream& operator<<(std::ostream& out, const ProgressEvent& event) {
  return out << event.phase << " " << event.percent << " \"" << event.message << "\"";
}

Status RecordingSink::emit(std::string_view event, std::string_view payload_json) {
  if (failure) return fail(*failure);
  EXPECT_EQ(event, state::kProgressEvent);
  auto payload = nlohmann::json::parse(payload_json);
  events.push_back({payload.at("phase").get<std::string>(), payload.at("percent").get<int>(),
                    payload.at("message").get<std::string>()});
  return success();
}

std::vector<int> RecordingSink::percents() const {
  std::vector<int> out;
  for (const auto& e : events) out.push_back(e.percent);
  return out;
}

namespace {

zip_int32_t libzip_method(ZipMethod method) {
  switch (method) {
    case ZipMethod::Stored: return ZIP_CM_STORE;
    case ZipMethod::Deflate: return ZIP_CM_DEFLATE;
    case ZipMethod::Bzip2: return ZIP_CM_BZIP2;
  }
  return ZIP_CM_DEFAULT;
}

}  // namespace

void write_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr) << "zip_open " << error;
  for (const auto& entry : entries) {
    zip_flags_t name_flags = entry.utf8_flag ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
    zip_int64_t index = -1;
    if (!entry.name.empty() && entry.name.back() == '/') {
      index = zip_dir_add(zip, entry.name.c_str(), name_flags);
    } else {
      zip_source_t* source = zip_source_buffer(zip, entry.data.data(), entry.data.size(), 0);
      ASSERT_NE(source, nullptr);
      index = zip_file_add(zip, entry.name.c_str(), source, name_flags);
      if (index < 0) zip_source_free(source);
    }
    ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(zip);
    auto i = static_cast<zip_uint64_t>(index);
    ASSERT_EQ(zip_set_file_compression(zip, i, libzip_method(entry.method), 0), 0) << zip_strerror(zip);
    if (entry.unix_mode) {
      ASSERT_EQ(zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX,
                                                 static_cast<zip_uint32_t>(*entry.unix_mode) << 16),
                0);
    }
    if (entry.password) {
      ASSERT_EQ(zip_file_set_encryption(zip, i, ZIP_EM_AES_256, entry.password->c_str()), 0) << zip_strerror(zip);
    }
  }
  ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
}

std::uint16_t zip_entry_method(const std::filesystem::path& archive, std::uint64_t index) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return 0xffff;
  zip_stat_t stat;
  zip_stat_init(&stat);
  std::uint16_t method = 0xffff;
  if (zip_stat_index(zip, index, 0, &stat) == 0) method = stat.comp_method;
  zip_discard(zip);
  return method;
}

}  // namespace qw::testing
