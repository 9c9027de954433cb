// The required-library check: which box, in which language, with which
// error number, for each way the two libraries can fail to load.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <string>

#include "base/StartupInternals.h"
#include "base/StartupServices.h"
#include "support/TestSupport.h"

namespace {

// Checks what the startup check shows when the OpenCL or the OpenGL library cannot be loaded. The
// table test hands library names to CheckRequiredLibrariesNamed, chooses the language through
// LANG, and compares the captured standard error with a caption and one of the long texts below.
// Message boxes reach standard error because QUORVELLE_MESSAGES is set to "stderr". The last test
// runs the check with its real names and takes its expectation from what dlopen finds on the
// machine. The texts are compared byte for byte, so a change to the wording shown must be repeated
// here.
const std::string kEnglishOpenClHelp =
    "Quorvelle plugins require OpenCL drivers to run. Without OpenCL drivers, the plugins won't be able to process images.\n\nTo get the OpenCL driver on your Windows computer, you'll need to follow these steps:\n\n"
    "- Determine your graphics card manufacturer: you need to know which company manufactured your graphics card because different manufacturers provide different OpenCL drivers. You can usually find this information by going to your computer's Device Manager and looking under the \"Display Adapters\" section. You can also try searching online for your computer model or graphics card to find out the manufacturer. \n\n"
    "- Download the appropriate OpenCL driver: once you know your graphics card manufacturer, you can visit their website to download the appropriate OpenCL driver for your system. Here are some links to popular manufacturers' websites:\n\n"
    "NVIDIA: https://www.nvidia.com/Download/index.aspx\n"
    "AMD: https://www.amd.com/en/support\n"
    "Intel: https://www.intel.com/content/www/us/en/download-center/home.html\n"
    "\n"
    "- Install the OpenCL driver: once you've downloaded the driver, run the installer and follow the on-screen instructions to install the OpenCL driver on your computer.\n\n- Restart your computer: after the installation is complete, please restart your computer to ensure that the OpenCL driver is properly installed and functioning.\n\nOnce the OpenCL driver is correctly installed, you can use the Quorvelle plugins to process images.";

// Compared as UTF-8 bytes, so this source must stay saved in that encoding.
const std::string kRussianOpenClHelp =
    "Плагинам Quorvelle необходимы драйверы OpenCL. Без драйверов OpenCL плагины не смогут обрабатывать изображения.\n\nЧтобы установить драйвер OpenCL на Вашем компьютере с Windows, Вам необходимо выполнить следующие шаги:\n\n"
    "- Определите производителя видеокарты: Вам нужно знать, какая компания произвела Вашу видеокарту, потому что разные производители предоставляют разные драйверы OpenCL. Вы можете найти эту информацию, зайдя в Диспетчер устройств и заглянув в раздел «Видеоадаптеры». Вы также можете попробовать поискать в Интернете модель Вашего компьютера или видеокарты, чтобы узнать производителя.\n\n"
    "- Загрузите соответствующий драйвер OpenCL: когда Вы узнаете производителя Вашей видеокарты, Вы можете загрузить соответствующий драйвер OpenCL для Вашей системы с веб-сайта производителя. Вот ссылки на веб-сайты популярных производителей:\n\n"
    "NVIDIA: https://www.nvidia.com/Download/index.aspx\n"
    "AMD: https://www.amd.com/en/support\n"
    "Intel: https://www.intel.com/content/www/us/en/download-center/home.html\n"
    "\n"
    "– Установите драйвер OpenCL: после загрузки драйвера запустите программу установки и следуйте инструкциям на экране, чтобы установить драйвер OpenCL на Ваш компьютер.\n\n– Перезагрузите компьютер: после завершения установки перезагрузите компьютер, чтобы убедиться, что драйвер OpenCL правильно установлен и работает.\n\nКогда драйвер OpenCL успешно установится, вы cможете использовать плагины Quorvelle для обработки изображений.";

// The library's name is a fixed part of the text. The table loads quite different names, and they
// do not appear in the box.
const std::string kEnglishGlHelp =
    "The library libGL.so.1 is missing from your computer.\n\nTo resolve this issue, try reinstalling OpenGL. Download the latest version of OpenGL from the official Mesa website ("
    "https://docs.mesa3d.org/download.html"
    "), then run the installer and follow the instructions.\n\nAfter installation try to run the plugin again.";

// Differs from the English text in wording alone: the library's name and the download address are
// the same.
const std::string kRussianGlHelp =
    "Библиотека libGL.so.1 отсутствует на Вашем компьютере.\n\nЧтобы решить эту проблему, попробуйте переустановить OpenGL. Скачайте установщик OpenGL с официального сайта Mesa ("
    "https://docs.mesa3d.org/download.html"
    "), запустите его и следуйте инструкциям на экране.\n\nПосле установки попробуйте запустить плагин еще раз.";

// Must not exist on any machine that runs the tests, since its rows expect the number for a
// library that is not found.
const char kMissing[] = "libquorvelle-no-such-library.so.1";
// The C math library of glibc, present wherever these tests can run on that platform, so a row can
// have a library that loads without any graphics driver.
const char kPresent[] = "libm.so.6";
// A mark rather than a usable path: the test replaces it with the full path of a text file it has
// just written.
const char kNotElf[] = "not-a-library.so";  // made in the test's folder

// One row of the table: the two names to load, the language, and the answer and box that must
// follow.
struct CheckCase {
    const char* label;
    const char* lang;
    std::string openCl;
    std::string gl;
    // True just when both libraries load; a single failure makes the check answer false.
    bool expected;
    std::string caption;  // "" when no box is expected
    // Null in the row that expects no box. The test reads it only when the caption is not empty,
    // so a row with a caption must have a text.
    const std::string* text;
};

class LibraryCheckTest : public ::testing::TestWithParam<CheckCase> {
protected:
    // Without this a failing check could open a real box and wait for somebody to close it.
    testsupport::ScopedEnv messages_{"QUORVELLE_MESSAGES", "stderr"};
    // LC_ALL and LC_MESSAGES rank above LANG in the usual locale lookup. They are cleared so that
    // the row's LANG decides the language and not the settings of the machine.
    testsupport::ScopedEnv lcAll_{"LC_ALL", nullptr};
    testsupport::ScopedEnv lcMessages_{"LC_MESSAGES", nullptr};
    testsupport::TempDir temp_;
};

TEST_P(LibraryCheckTest, ShowsOneBoxWithExactTexts) {
    const CheckCase& c = GetParam();
    // Set inside the test because it differs from row to row; the destructor ends its effect
    // before the next row.
    testsupport::ScopedEnv lang("LANG", c.lang);
    const std::string notElf = (temp_.path() / kNotElf).string();
    // The file exists and can be opened but has no ELF header, so loading fails for another reason
    // than a missing file. That is what separates error 193 from error 126.
    std::ofstream(notElf) << "this is text, not a shared object\n";
    // The full path contains a slash, which makes dlopen open that very file. The other names pass
    // unchanged and are looked up along the loader's search path.
    auto resolve = [&](const std::string& name) { return name == kNotElf ? notElf : name; };

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CheckRequiredLibrariesNamed(resolve(c.openCl), resolve(c.gl)), c.expected);
    const std::string shown = ::testing::internal::GetCapturedStderr();
    if (c.caption.empty()) {
        EXPECT_EQ(shown, "");
    } else {
        // Comparing the whole captured output also proves that no second box was shown.
        EXPECT_EQ(shown, c.caption + ": " + *c.text + "\n");
    }
}

// Error 126 stands for a library that is not found and 193 for a file that is no library. With
// both missing only the OpenCL box appears, so OpenCL is checked first and its failure ends the
// check. "ru", "ru_RU" and "ru_RU.UTF-8" give Russian; "RU_ru" gives English, because the case of
// the language code matters, and so do "C" and "uk_UA.UTF-8". The labels become test names, so
// they may hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, LibraryCheckTest,
    ::testing::Values(
        CheckCase{"english_opencl_missing", "en_US.UTF-8", kMissing, kPresent, false,
                  "Error 126: The OpenCL driver is missing!", &kEnglishOpenClHelp},
        CheckCase{"only_opencl_box_when_both_missing", "en_US.UTF-8", kMissing, kMissing, false,
                  "Error 126: The OpenCL driver is missing!", &kEnglishOpenClHelp},
        CheckCase{"english_gl_missing", "en_US.UTF-8", kPresent, kMissing, false,
                  "Error 126: libGL.so.1 is missing!", &kEnglishGlHelp},
        CheckCase{"english_opencl_not_a_library", "C", kNotElf, kPresent, false,
                  "Error 193: The OpenCL driver is missing!", &kEnglishOpenClHelp},
        CheckCase{"russian_opencl_missing", "ru_RU.UTF-8", kMissing, kPresent, false,
                  "Ошибка 126: Отсутствие OpenCL драйверов!", &kRussianOpenClHelp},
        CheckCase{"russian_gl_missing", "ru", kPresent, kMissing, false,
                  "Ошибка 126: отсутствует libGL.so.1!", &kRussianGlHelp},
        CheckCase{"russian_gl_not_a_library", "ru_RU", kPresent, kNotElf, false,
                  "Ошибка 193: отсутствует libGL.so.1!", &kRussianGlHelp},
        CheckCase{"upper_case_language_is_english", "RU_ru", kMissing, kPresent, false,
                  "Error 126: The OpenCL driver is missing!", &kEnglishOpenClHelp},
        CheckCase{"ukrainian_is_english", "uk_UA.UTF-8", kPresent, kMissing, false,
                  "Error 126: libGL.so.1 is missing!", &kEnglishGlHelp},
        CheckCase{"both_present", "ru_RU.UTF-8", kPresent, kPresent, true, "", nullptr}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.label); });

TEST(LibraryCheck, RealLibrariesOfThisMachine) {
    testsupport::ScopedEnv messages("QUORVELLE_MESSAGES", "stderr");
    // RTLD_NOW resolves the symbols at once, so a library that is present but cannot be linked
    // fails here and not at its first use.
    void* openCl = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
    void* gl = dlopen("libGL.so.1", RTLD_NOW | RTLD_LOCAL);
    // The test asks for agreement, not for success, so it passes on machines with and without
    // graphics drivers.
    const bool both = openCl != nullptr && gl != nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CheckRequiredLibraries(), both);
    const std::string shown = ::testing::internal::GetCapturedStderr();
    // Something is written exactly when a library is missing: with both present the output is
    // empty, otherwise it is not.
    EXPECT_EQ(shown.empty(), both) << shown;
}

}  // namespace
