// The required-library check: the OpenCL runtime and the GL driver must load,
// otherwise the user is told, in English or Russian, how to install them.
#include "base/StartupInternals.h"
#include "base/StartupServices.h"

#include <string>

#include "base/MessageBox.h"
#include "platform/DynamicLibrary.h"
#include "platform/Locale.h"

namespace {

// Spliced into the OpenCL texts of both languages, so a link is changed once for both. The closing
// blank line sets the install step that follows apart from the list.
const char kVendorLines[] =
    "NVIDIA: https://www.nvidia.com/Download/index.aspx\n"
    "AMD: https://www.amd.com/en/support\n"
    "Intel: https://www.intel.com/content/www/us/en/download-center/home.html\n"
    "\n";

// Both GL texts put this between parentheses, so unlike the vendor lines it carries no line break.
const char kGlDriverAddress[] = "https://docs.mesa3d.org/download.html";

// The name the texts give the GL driver, whatever file was probed.
const char kGlLibraryName[] = "libGL.so.1";

// Only the first literal is wrapped in std::string: + cannot join two character arrays, and with a
// string on the left the rest appends in order. The steps match those of the Russian text, so a
// change to one belongs in the other.
std::string EnglishOpenClHelp() {
    return std::string(
               "Quorvelle plugins require OpenCL drivers to run. Without OpenCL drivers, the plugins won't be able to process images.\n\nTo get the OpenCL driver on your Windows computer, you'll need to follow these steps:\n\n"
               "- Determine your graphics card manufacturer: you need to know which company manufactured your graphics card because different manufacturers provide different OpenCL drivers. You can usually find this information by going to your computer's Device Manager and looking under the \"Display Adapters\" section. You can also try searching online for your computer model or graphics card to find out the manufacturer. \n\n"
               "- Download the appropriate OpenCL driver: once you know your graphics card manufacturer, you can visit their website to download the appropriate OpenCL driver for your system. Here are some links to popular manufacturers' websites:\n\n") +
           kVendorLines +
           "- Install the OpenCL driver: once you've downloaded the driver, run the installer and follow the on-screen instructions to install the OpenCL driver on your computer.\n\n- Restart your computer: after the installation is complete, please restart your computer to ensure that the OpenCL driver is properly installed and functioning.\n\nOnce the OpenCL driver is correctly installed, you can use the Quorvelle plugins to process images.";
}

// ShowMessage reads its text as UTF-8, so these literals must be stored in that encoding; invalid
// bytes would appear as U+FFFD.
std::string RussianOpenClHelp() {
    return std::string(
               "Плагинам Quorvelle необходимы драйверы OpenCL. Без драйверов OpenCL плагины не смогут обрабатывать изображения.\n\nЧтобы установить драйвер OpenCL на Вашем компьютере с Windows, Вам необходимо выполнить следующие шаги:\n\n"
               "- Определите производителя видеокарты: Вам нужно знать, какая компания произвела Вашу видеокарту, потому что разные производители предоставляют разные драйверы OpenCL. Вы можете найти эту информацию, зайдя в Диспетчер устройств и заглянув в раздел «Видеоадаптеры». Вы также можете попробовать поискать в Интернете модель Вашего компьютера или видеокарты, чтобы узнать производителя.\n\n"
               "- Загрузите соответствующий драйвер OpenCL: когда Вы узнаете производителя Вашей видеокарты, Вы можете загрузить соответствующий драйвер OpenCL для Вашей системы с веб-сайта производителя. Вот ссылки на веб-сайты популярных производителей:\n\n") +
           kVendorLines +
           "– Установите драйвер OpenCL: после загрузки драйвера запустите программу установки и следуйте инструкциям на экране, чтобы установить драйвер OpenCL на Ваш компьютер.\n\n– Перезагрузите компьютер: после завершения установки перезагрузите компьютер, чтобы убедиться, что драйвер OpenCL правильно установлен и работает.\n\nКогда драйвер OpenCL успешно установится, вы cможете использовать плагины Quorvelle для обработки изображений.";
}

// The library name is written out in the text rather than taken from kGlLibraryName, which only
// the captions use. Renaming the library means changing the constant and both GL texts.
std::string EnglishGlHelp() {
    return std::string(
               "The library libGL.so.1 is missing from your computer.\n\nTo resolve this issue, try reinstalling OpenGL. Download the latest version of OpenGL from the official Mesa website (") +
           kGlDriverAddress +
           "), then run the installer and follow the instructions.\n\nAfter installation try to run the plugin again.";
}

// The first literal ends with the opening parenthesis and the last begins with the closing one, so
// the three parts must stay in this order.
std::string RussianGlHelp() {
    return std::string(
               "Библиотека libGL.so.1 отсутствует на Вашем компьютере.\n\nЧтобы решить эту проблему, попробуйте переустановить OpenGL. Скачайте установщик OpenGL с официального сайта Mesa (") +
           kGlDriverAddress +
           "), запустите его и следуйте инструкциям на экране.\n\nПосле установки попробуйте запустить плагин еще раз.";
}

}  // namespace

// Tries OpenCL first and stops at the first library that fails, so one call shows at most one box.
// The arguments only choose what is probed; the wording does not depend on them.
bool CheckRequiredLibrariesNamed(const std::string& openClLibrary, const std::string& glLibrary) {
    // Modules that load stay loaded for the life of the process.
    const bool openClLoaded = platform::LoadLibrary(openClLibrary) != nullptr;
    // Read straight after the load and before the locale query, so that the number belongs to this
    // load. It is fetched on success too, but used only when the load failed.
    const unsigned long openClError = platform::GetLastError();
    const bool russian = platform::UserLanguageIsRussian();
    if (!openClLoaded) {
        // With error 126 the English caption becomes "Error 126: The OpenCL driver is missing!".
        const std::string n = std::to_string(openClError);
        if (russian) {
            ShowMessage(RussianOpenClHelp(), "Ошибка " + n + ": Отсутствие OpenCL драйверов!");
        } else {
            ShowMessage(EnglishOpenClHelp(), "Error " + n + ": The OpenCL driver is missing!");
        }
        return false;  // the GL driver is not tried
    }
    // Reached only once OpenCL has loaded.
    if (platform::LoadLibrary(glLibrary) == nullptr) {
        // Fetched anew, because openClError belongs to the first load.
        const std::string n = std::to_string(platform::GetLastError());
        if (russian) {
            ShowMessage(RussianGlHelp(), "Ошибка " + n + ": отсутствует " + kGlLibraryName + "!");
        } else {
            // The caption uses the fixed name, so probing another file that fails with error 2
            // still reads "Error 2: libGL.so.1 is missing!".
            ShowMessage(EnglishGlHelp(), "Error " + n + ": " + kGlLibraryName + " is missing!");
        }
        return false;
    }
    return true;
}

// Keeps no result: a second call probes again and, on failure, shows the box again.
bool CheckRequiredLibraries() {
    // "opencl.dll" maps to the OpenCL loader (libOpenCL.so.1); the GL driver
    // holds the shader compiler the renderer needs.
    return CheckRequiredLibrariesNamed("opencl.dll", "libGL.so.1");
}
