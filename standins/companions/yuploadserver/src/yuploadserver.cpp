#include "yuploadserver.h"

#include <curl/curl.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform_os/codepage.h"
#include "platform_os/text.h"
#include "upload_command.h"

namespace yupload {

namespace {

// Regular files below folder (links are not followed), as paths relative to
// it, in name order.
bool listFiles(const std::string& folder, const std::string& prefix, std::vector<std::string>& out) {
  DIR* d = opendir(folder.c_str());
  if (!d) return false;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    struct stat st;
    const std::string path = folder + "/" + name;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (!listFiles(path, prefix + name + "/", out)) return false;
    } else if (S_ISREG(st.st_mode)) {
      out.push_back(prefix + name);
    }
  }
  return true;
}

bool packFolder(const std::string& folder, const std::string& zipPath) {
  std::vector<std::string> files;
  if (!listFiles(folder, "", files)) return false;
  zipFile zf = zipOpen64(zipPath.c_str(), APPEND_STATUS_CREATE);
  if (!zf) return false;
  bool ok = true;
  for (const std::string& rel : files) {
    std::ifstream in(folder + "/" + rel, std::ios::binary);
    if (!in) {
      ok = false;
      break;
    }
    std::ostringstream data;
    data << in.rdbuf();
    const std::string bytes = data.str();
    zip_fileinfo info{};
    // Names are UTF-8: the language-encoding flag says so to readers.
    constexpr unsigned long kUtf8Names = 1u << 11;
    if (zipOpenNewFileInZip4_64(zf, rel.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                0, kUtf8Names, bytes.size() >= 0xffffffffu) != ZIP_OK) {
      ok = false;
      break;
    }
    if (!bytes.empty() && zipWriteInFileInZip(zf, bytes.data(), static_cast<unsigned>(bytes.size())) != ZIP_OK)
      ok = false;
    zipCloseFileInZip(zf);
    if (!ok) break;
  }
  zipClose(zf, nullptr);
  return ok;
}

std::string baseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The archive's name in the form: the log id, else the folder's name, made
// safe for a header value.
std::string archiveName(const UploadCommand& c) {
  std::string name = c.logId.empty() ? baseName(c.dir) : c.logId;
  for (char& ch : name)
    if (ch == '"' || ch == '\\' || ch == '/' || static_cast<unsigned char>(ch) < 0x20) ch = '_';
  if (name.empty()) name = "log";
  return name + ".zip";
}

int send(const UploadCommand& c, const std::string& zipPath) {
  std::string server = c.server;
  while (!server.empty() && server.back() == '/') server.pop_back();
  const std::string url = server + "/uploader/v1/upload";
  CURL* curl = curl_easy_init();
  if (!curl) return kYUploadSendFailed;
  curl_mime* mime = curl_mime_init(curl);
  auto field = [&](const char* name, const std::string& value) {
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, name);
    curl_mime_data(part, value.c_str(), value.size());
  };
  field("uid", c.uid);
  field("roomId", c.roomId);
  field("type", c.type);
  field("source", c.source);
  field("logId", c.logId);
  curl_mimepart* file = curl_mime_addpart(mime);
  curl_mime_name(file, "upload");
  curl_mime_filedata(file, zipPath.c_str());
  curl_mime_filename(file, archiveName(c).c_str());
  curl_mime_type(file, "application/zip");

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!c.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, c.caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, c.timeoutSeconds);
  // The answer's first bytes name a refusal in the log line; the rest is dropped,
  // and an answer that does not end is cut once its status has come.
  platform_os::ReplyHead reply;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &platform_os::ReplyHead::write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  const CURLcode rc = curl_easy_perform(curl);
  const bool answered = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && reply.cut);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (!answered) std::fprintf(stderr, "yuploadserver: upload failed: %s\n", curl_easy_strerror(rc));
  else if (status < 200 || status > 299)
    std::fprintf(stderr, "yuploadserver: upload answered %ld: %s\n", status, reply.forLog().c_str());
  curl_mime_free(mime);
  curl_easy_cleanup(curl);
  return answered && status >= 200 && status <= 299 ? kYUploadOk : kYUploadSendFailed;
}

}  // namespace

}  // namespace yupload

YUPLOADSERVER_API int UploadLogFolder(void*, void*, const char16_t* commandLine, int) {
  if (!commandLine) return kYUploadBadCommandLine;
  std::string text;
  if (!platform_os::utf16ToUtf8(std::u16string(commandLine), text)) return kYUploadBadCommandLine;
  yupload::UploadCommand command;
  if (!yupload::parseUploadCommand(text, command)) return kYUploadBadCommandLine;
  struct stat st;
  if (stat(command.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kYUploadPackFailed;

  const char* tmp = std::getenv("TMPDIR");
  std::string zipPath = std::string(tmp && *tmp ? tmp : "/tmp") + "/yupload_XXXXXX";
  const int fd = mkstemp(&zipPath[0]);
  if (fd < 0) return kYUploadPackFailed;
  close(fd);
  int result = yupload::packFolder(command.dir, zipPath) ? yupload::send(command, zipPath) : kYUploadPackFailed;
  unlink(zipPath.c_str());
  return result;
}
