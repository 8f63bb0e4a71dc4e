#pragma once

// The log-upload library the player plug-ins have the launcher run in a
// process of its own: one entry in the launcher's entry form. It packs a log
// folder into one ZIP archive and posts it as a multipart form to
// "<server>/uploader/v1/upload", verifying the server's certificate.
//
// Command line: fields "name=value" joined by "&", names and values
// percent-encoded UTF-8 (the text never holds "**"):
//   dir     the log folder (required); its files and subfolders are packed
//   server  the upload service, "https://host[:port]" or "http://..." (required)
//   uid, roomId, logId, type, source
//           the identity fields, sent as form fields of the same names
//           ("type" defaults to "log", "source" to "win")
//   caFile  a PEM file of certificate authorities to trust instead of the
//           system's
//   timeout total seconds for the upload (default 60)
// Unknown names are ignored; of two equal names the first counts.

#define YUPLOADSERVER_API extern "C" __attribute__((visibility("default")))

// Results of the entry.
enum YUploadResult {
  kYUploadOk = 0,
  kYUploadBadCommandLine = -1,  // no command line, a malformed field, no dir or server
  kYUploadPackFailed = -2,      // the folder cannot be read or packed
  kYUploadSendFailed = -3,      // no connection, a certificate refused, or a reply other than 2xx
};

YUPLOADSERVER_API int UploadLogFolder(void* instance, void* previous, const char16_t* commandLine, int show);
