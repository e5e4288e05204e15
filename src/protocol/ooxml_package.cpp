/*
 * Reads and writes OOXML packages with libzip, entirely in memory. ReadPackage opens the caller's
 * bytes as a read-only archive and returns each file entry's name and contents. WritePackage
 * builds a new archive in a growable buffer source and returns its bytes. PartFolder,
 * ResolveTarget and RelsNameOf are pure string rules that map part names and relationship targets
 * to one another. Every failure ends in a DocxError with a text for the operator.
 */
#include "ooxml_package.h"

#include <zip.h>

#include <sstream>

namespace librato {

namespace {

constexpr const char* kContentTypes = "[Content_Types].xml";

}  // namespace

std::vector<PackagePart> ReadPackage(std::string_view bytes, const std::string& name) {
  zip_error_t ze;
  zip_error_init(&ze);
  // freep 0: the source reads the caller's bytes in place, so `bytes` must stay alive until the
  // archive is discarded below.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
  if (!src) throw DocxError("нет памяти для документа «" + name + "»");
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &ze);
  // If the open fails, the source still belongs to us and is freed here; once the archive is open,
  // it owns the source.
  if (!za) {
    const std::string why = zip_error_strerror(&ze);
    zip_source_free(src);
    zip_error_fini(&ze);
    throw DocxError("файл «" + name + "» повреждён или не является документом (" + why + ")");
  }
  std::vector<PackagePart> parts;
  const zip_int64_t count = zip_get_num_entries(za, 0);
  std::string failure;
  // The loop stops at the first failure, but the archive is still discarded before the throw
  // below.
  for (zip_int64_t i = 0; i < count && failure.empty(); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      failure = zip_strerror(za);
      break;
    }
    PackagePart part;
    part.name = st.name;
    if (!part.name.empty() && part.name.back() == '/') continue;  // folder entry
    zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (!zf) {
      failure = zip_strerror(za);
      break;
    }
    part.bytes.resize(static_cast<std::size_t>(st.size));
    const zip_int64_t got = zip_fread(zf, part.bytes.data(), st.size);
    // A short or failed read records the failure; the partly read part is pushed, but the throw
    // below drops the whole vector.
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) failure = zip_file_strerror(zf);
    zip_fclose(zf);
    parts.push_back(std::move(part));
  }
  zip_discard(za);  // also frees the source
  zip_error_fini(&ze);
  if (!failure.empty()) throw DocxError("файл «" + name + "» повреждён: " + failure);
  return parts;
}

std::string WritePackage(const std::vector<PartView>& parts) {
  std::vector<const PartView*> order;
  for (const PartView& p : parts)
    if (p.name == kContentTypes) order.push_back(&p);
  for (const PartView& p : parts)
    if (p.name != kContentTypes) order.push_back(&p);

  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &ze);
  if (!out) throw DocxError("нет памяти для документа");
  // The extra reference keeps the buffer source alive after zip_close, because the finished
  // archive is read back from it below.
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &ze);
  if (!za) {
    zip_source_free(out);
    throw DocxError(std::string("документ не упаковывается: ") + zip_error_strerror(&ze));
  }
  // fail always throws, so nothing after a call to it runs; it releases the archive, the kept
  // source and the error.
  auto fail = [&](const std::string& why) {
    zip_discard(za);
    zip_source_free(out);
    zip_error_fini(&ze);
    throw DocxError("документ не упаковывается: " + why);
  };
  for (const PartView* p : order) {
    // The bytes stay the caller's until the archive is closed below.
    zip_source_t* s = zip_source_buffer(za, p->bytes.data(), p->bytes.size(), 0);
    if (!s) fail(zip_strerror(za));
    const zip_int64_t idx = zip_file_add(za, std::string(p->name).c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      // When zip_file_add fails, the archive has not taken the source, so it is freed here.
      zip_source_free(s);
      fail(zip_strerror(za));
    }
    // Fast deflate: the results table makes the main part large, and level 1
    // costs a few per cent in size against several times the time.
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
  }
  // zip_close is where every part is compressed and written into `out`.
  if (zip_close(za) != 0) fail(zip_strerror(za));

  std::string bytes;
  if (zip_source_open(out) != 0) {
    zip_source_free(out);
    throw DocxError("документ не упаковывается");
  }
  // The archive's size comes from seeking to the end; the bytes are then read in one call, and a
  // shorter read throws.
  zip_source_seek(out, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  bytes.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  const zip_int64_t got = zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&ze);
  if (got != size) throw DocxError("документ не упаковывается");
  return bytes;
}

// Folder part of a part name ("word/document.xml" -> "word/").
std::string PartFolder(const std::string& part) {
  const auto slash = part.rfind('/');
  // A name without '/' lies at the package root and gives "".
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// Relationship target relative to the source part's folder -> part name.
std::string ResolveTarget(const std::string& folder, std::string target) {
  // A leading '/' counts from the package root: "/word/media/a.png" gives "word/media/a.png".
  if (!target.empty() && target[0] == '/') return target.substr(1);
  std::vector<std::string> parts;
  std::string path = folder + target;
  std::stringstream ss(path);
  std::string seg;
  // Example: folder "word/" and target "../customXml/item1.xml" give the segments word, ..,
  // customXml, item1.xml, so the result is "customXml/item1.xml". A ".." at the root is dropped,
  // and empty and "." segments are skipped.
  while (std::getline(ss, seg, '/')) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(seg);
    }
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

std::string RelsNameOf(const std::string& part) {
  const std::string folder = PartFolder(part);
  // "word/document.xml" gives "word/_rels/document.xml.rels"; the empty root name gives
  // "_rels/.rels".
  return folder + "_rels/" + part.substr(folder.size()) + ".rels";
}

}  // namespace librato
