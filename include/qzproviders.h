// Class identifiers of the product providers that ship with the framework. Both follow
// the record convention described in qzbroker.h.
#ifndef QZPROVIDERS_H
#define QZPROVIDERS_H

#include <windows.h>

// {B8BE3B78-2EC0-4685-B720-AB6E8351AF20}: "Uninstall registry", a member of
// QZ_CATEGORY_PRODUCT_PROVIDERS_W (wide records; earlier versions were ANSI providers).
// Reports the installed programs listed under
// HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall, in both registry views of a
// 64-bit system, and under the same path of HKCU (scope user), counted as the system's
// program list counts them. Its records are extended: the product identifier is the
// upgrade code of an entry of the Windows Installer that has one, else the entry's key
// name; the provider key "HKLM\\64\\<name>", "HKLM\\32\\<name>" or
// "HKCU\\<name>".
constexpr CLSID CLSID_QZUninstallProvider = {0xB8BE3B78, 0x2EC0, 0x4685,
                                             {0xB7, 0x20, 0xAB, 0x6E, 0x83, 0x51, 0xAF, 0x20}};

// {E16941C2-0CF8-4F83-9D71-18158D805406}: "Windows Installer", a member of
// QZ_CATEGORY_PRODUCT_PROVIDERS_W (wide records). Reports the products the Windows
// Installer knows for the machine and the current user. Its records are extended: the
// product identifier is the upgrade code where the installer registered one, else the
// product code; the provider key "<product code>\\machine" or "<product code>\\<user SID>".
constexpr CLSID CLSID_QZInstallerProvider = {0xE16941C2, 0x0CF8, 0x4F83,
                                             {0x9D, 0x71, 0x18, 0x15, 0x8D, 0x80, 0x54, 0x06}};

#endif
