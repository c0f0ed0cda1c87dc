/*
 * Appends a Russian hint to an engine failure's text when its status is one of four known codes.
 * The status alone picks the hint; the text is never parsed. Two hints also name the profile
 * folder, so the caller passes it for every status.
 */
#include "app/host/engine_advice.h"

#include "base/text.h"

namespace brenvik::host {

namespace {

// HRESULTs held unsigned, so a signed HRESULT must be cast before it is compared. The 0x8007
// prefix wraps a Win32 code: 0x80070050 carries 0x50, which is 80, ERROR_FILE_EXISTS.
constexpr std::uint32_t unexpected = 0x8000FFFF;
constexpr std::uint32_t product_uninstalled = 0x8007064E;
constexpr std::uint32_t file_exists = 0x80070050;
constexpr std::uint32_t disk_full = 0x80070070;

constexpr std::string_view runtime_site = "https://developer.microsoft.com/microsoft-edge/webview2/";

}  // namespace

std::string with_engine_advice(std::uint32_t status, std::string text, const std::filesystem::path& profile_folder) {
  const std::string folder = path_to_utf8(profile_folder);
  std::string advice;
  switch (status) {
    case unexpected:
      // The reference names this for a profile folder the runtime may not use.
      advice = "Возможно, у веб-движка нет прав на папку, в которой он хранит свои данные:\n" + folder +
               "\n\nПроверьте права на эту папку и запустите Brenvik Connector снова.";
      break;
    case product_uninstalled:
      // The literals join at compile time; the address needs its own std::string because a
      // string_view cannot be added to them with +.
      advice =
          "Версия Microsoft Edge WebView2 Runtime, с которой работало окно, удалена. Запустите Brenvik Connector "
          "снова; если сообщение повторится, установите Microsoft Edge WebView2 Runtime заново с сайта Microsoft: " +
          std::string(runtime_site);
      break;
    case file_exists:
      advice = "Веб-движок не может создать папку для своих данных: на её месте лежит файл\n" + folder +
               "\n\nПереименуйте или удалите этот файл и запустите Brenvik Connector снова.";
      break;
    case disk_full:
      // Not the disk: the runtime refuses to start while too many old versions are kept.
      advice =
          "На компьютере скопилось слишком много старых версий Microsoft Edge WebView2 Runtime: Windows не удаляет "
          "их, пока открыты программы, которые ими пользуются. Перезапустите компьютер (или закройте программы, "
          "использующие WebView2) и запустите Brenvik Connector снова.";
      break;
    default:
      // Returns before the join below, so an unlisted status gains no trailing blank line.
      return text;
  }
  return text + "\n\n" + advice;
}

}  // namespace brenvik::host
