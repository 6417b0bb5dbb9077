// Public interface of the product-identification broker: its identifiers, the broker and
// provider interfaces, the product records and the callback types.
//
// The identifiers are constexpr objects of this header, so a client needs nothing from
// the import library to name them: each translation unit has its own copy, and every
// comparison of identifiers is by value (IsEqualGUID), never by address.
#ifndef QZBROKER_H
#define QZBROKER_H

#include <windows.h>
#include <objbase.h>

#include <cstddef>

// {58409000-133C-11D6-B95B-B0E5FCA41674}: the broker, registered as "Tessaly".
constexpr CLSID CLSID_QZProductEnumerator = {0x58409000, 0x133C, 0x11D6,
                                             {0xB9, 0x5B, 0xB0, 0xE5, 0xFC, 0xA4, 0x16, 0x74}};
// {D1E7C040-133C-11D6-B95B-B0E5FCA41674}: the broker's interface.
constexpr IID IID_IQZProductEnumerator = {0xD1E7C040, 0x133C, 0x11D6,
                                          {0xB9, 0x5B, 0xB0, 0xE5, 0xFC, 0xA4, 0x16, 0x74}};
// {694B3B89-0B15-4AAD-8E3D-F680CEB195C0}: answered with the same interface pointer.
constexpr IID IID_IQZProductEnumerator2 = {0x694B3B89, 0x0B15, 0x4AAD,
                                           {0x8E, 0x3D, 0xF6, 0x80, 0xCE, 0xB1, 0x95, 0xC0}};
// {1BC9028C-A528-4E3E-8935-AF9CEE7BD5C7}: answered with the same interface pointer.
constexpr IID IID_IQZProductEnumerator3 = {0x1BC9028C, 0xA528, 0x4E3E,
                                           {0x89, 0x35, 0xAF, 0x9C, 0xEE, 0x7B, 0xD5, 0xC7}};
// {89132802-F6D3-4C39-BDBC-64811733A557}: the broker's Unicode interface, from the same object.
constexpr IID IID_IQZProductEnumeratorW = {0x89132802, 0xF6D3, 0x4C39,
                                           {0xBD, 0xBC, 0x64, 0x81, 0x17, 0x33, 0xA5, 0x57}};
// {D1E7C041-133C-11D6-B95B-B0E5FCA41674}: implemented by providers, not by the broker.
constexpr IID IID_IQZProductProvider = {0xD1E7C041, 0x133C, 0x11D6,
                                        {0xB9, 0x5B, 0xB0, 0xE5, 0xFC, 0xA4, 0x16, 0x74}};

// Categories whose members the broker asks for products.
#define QZ_CATEGORY_PRODUCT_PROVIDERS   "CATEGORY_ProductIdentification"          // ANSI records
#define QZ_CATEGORY_PRODUCT_PROVIDERS_W "CATEGORY_ProductIdentification_Unicode"  // wide records

// Flag bits of SetTrustFilter: which publishers' signatures are accepted beyond the
// Authenticode check itself. 0 accepts any signature the trust service accepts.
#define QZ_TRUST_SIGNER1 0x00000001u
#define QZ_TRUST_SIGNER2 0x00000002u

// One product as a provider reports it. Both forms have the platform's natural layout and
// differ only in the character type of the texts: 72 bytes in a 32-bit process (4-byte
// pointers, no padding), 88 bytes in a 64-bit one (8-byte pointers, aligned after 4 bytes
// of padding behind dwValue2). cbSize is the record's size in the provider's own flavour.
// The broker reads only cbSize and the texts; every other member passes through unchanged.
struct tagQZPRODUCTRECORDA {
    DWORD cbSize;      // QZ_PRODUCTRECORD_SIZE
    DWORD dwValue1;
    DWORD dwValue2;
    LPCSTR pszText1;   // may be null
    LPCSTR pszText2;   // may be null
    LPCSTR pszText3;   // may be null
    DWORD dwValue3;
    DWORD dwValue4;
    BYTE abBlock1[16];
    DWORD dwValue5;
    BYTE abBlock2[16];
    DWORD dwValue6;
};

struct tagQZPRODUCTRECORDW {
    DWORD cbSize;      // QZ_PRODUCTRECORD_SIZE
    DWORD dwValue1;
    DWORD dwValue2;
    LPCWSTR pszText1;  // may be null
    LPCWSTR pszText2;  // may be null
    LPCWSTR pszText3;  // may be null
    DWORD dwValue3;
    DWORD dwValue4;
    BYTE abBlock1[16];
    DWORD dwValue5;
    BYTE abBlock2[16];
    DWORD dwValue6;
};

#ifdef _WIN64
#define QZ_PRODUCTRECORD_SIZE 88
#else
#define QZ_PRODUCTRECORD_SIZE 72
#endif

// The family's record convention. The broker gives the members no meaning; the providers
// that ship with the framework fill them like this, and qz prints them by it:
//   pszText1  the product's name, as the system shows it to users
//   pszText2  its version text; null when the product has none
//   pszText3  its publisher; null when the product names none
//   dwValue1  where the provider found the product: QZ_PRODUCT_SOURCE_*
//   dwValue2  for whom it is installed: QZ_PRODUCT_SCOPE_* (the Windows Installer's
//             install contexts); QZ_PRODUCT_SCOPE_UNKNOWN when the source does not say
//   dwValue3  the registry view the product was found in: 32 or 64; 0 where no view applies
//   abBlock1  its Windows Installer product code (a GUID in memory layout); all zero when
//             it has none
//   dwValue4, dwValue5, dwValue6, abBlock2: reserved, zero
// A product callback's result: non-zero asks for the next product, zero asks the provider
// to stop reporting. The broker passes it back unchanged, so the provider decides.
#define QZ_PRODUCT_SOURCE_UNKNOWN   0  // the provider does not say
#define QZ_PRODUCT_SOURCE_UNINSTALL 1  // an entry of the system's uninstall registry
#define QZ_PRODUCT_SOURCE_INSTALLER 2  // a product the Windows Installer knows

#define QZ_PRODUCT_SCOPE_UNKNOWN      0
#define QZ_PRODUCT_SCOPE_USER_MANAGED 1  // per user, assigned by an administrator
#define QZ_PRODUCT_SCOPE_USER         2  // per user
#define QZ_PRODUCT_SCOPE_MACHINE      4  // for every user of the machine

// The extended wide record: the whole wide record first, exactly as above, and then what
// inventory users ask of a product (where it is, since when, how big, how to remove it,
// which one it is across versions, where to get help, for which user). A provider reports
// it only when it is asked through IQZProductProviderEx or IQZProductProviderEx2, which the
// broker does only for a client of the extended methods; every other caller gets the wide
// or ANSI record as before.
//
// It grows by appending: each published form is the one before it and more members at its
// end, with a size of its own (QZ_PRODUCTRECORDEX_SIZE1, QZ_PRODUCTRECORDEX_SIZE2, ...).
// A provider that fills it sets base.cbSize to the size of the form it fills and hands
// &record.base to its QZPRODUCTCALLBACKW. What a client may read depends on the interface
// it was handed the record through:
//   IQZProductEnumeratorExW (the first form's interface): the members after base only
//     when base.cbSize is exactly QZ_PRODUCTRECORDEX_SIZE1 (QZ_PRODUCTRECORD_IS_EXTENDED);
//     the broker cuts a longer record to the first form, so a client built against the
//     first form keeps reading every member it knows.
//   IQZProductEnumeratorEx2W (every later form): a member only where base.cbSize covers it
//     (QZ_PRODUCTRECORDEX_HAS); the broker hands on a wide record with base.cbSize
//     QZ_PRODUCTRECORD_SIZE, whatever size its provider gave it, and a record of a form
//     newer than the client's as it is, so the client reads the members it knows.
// Texts are null where the source holds nothing; numbers count only where their
// QZ_PRODUCT_HAS_* bit is set in dwPresent (dwPresent2 for the second form's marks). A
// value of the wrong type or out of range at the source is left empty, never guessed.
struct tagQZPRODUCTRECORDEXW {
    tagQZPRODUCTRECORDW base;         // base.cbSize: the form's size
    // The first form.
    LPCWSTR pszInstallLocation;       // the folder the product was installed to
    LPCWSTR pszInstallSource;         // the folder (or package) it was installed from
    LPCWSTR pszInstallDate;           // the install date as the source holds it
    LPCWSTR pszInstallDateIso;        // the same date as ISO 8601 YYYY-MM-DD; null where the
                                      // source's text is not a date of a known form
    LPCWSTR pszUninstallCommand;      // the command line that removes it
    LPCWSTR pszQuietUninstallCommand; // the command line that removes it without asking
    LPCWSTR pszLanguageTag;           // dwLanguage's BCP 47 name, for example "en-US"
    LPCWSTR pszProductId;             // stays the same across versions: see dwProductIdKind
    LPCWSTR pszProviderKey;           // tells two entries of one provider apart; its form is
                                      // the provider's (the shipped ones: see qzproviders.h)
    DWORD dwPresent;                  // QZ_PRODUCT_HAS_*: which numbers below count
    DWORD dwEstimatedSizeKiB;         // the size on disk the source estimates, in KiB
    DWORD dwLanguage;                 // the product's language, an LCID
    DWORD dwProductIdKind;            // QZ_PRODUCT_ID_*: what pszProductId is
    DWORD dwFlags;                    // QZ_PRODUCT_FLAG_*, where dwPresent says they are known
    DWORD dwReserved;                 // zero
    // The second form.
    LPCWSTR pszHelpLink;              // where to get help: a link or a text
    LPCWSTR pszAboutLink;             // the publisher's page of the product
    LPCWSTR pszUpdateLink;            // where updates are found
    LPCWSTR pszContact;               // whom to ask
    LPCWSTR pszComments;              // the publisher's remarks
    LPCWSTR pszDisplayIcon;           // the icon the program list shows: a file, and ",index"
    LPCWSTR pszModifyCommand;         // the command line that changes or repairs it
    LPCWSTR pszLocalPackage;          // the Windows Installer's cached copy of its package
    LPCWSTR pszUserSid;               // for a per-user product: the user's SID, "S-1-5-21-..."
    LPCWSTR pszUserName;              // and the account's name, "DOMAIN\user", where it resolves
    DWORD dwPresent2;                 // QZ_PRODUCT_NO_*: which marks of dwFlags2 are known
    DWORD dwFlags2;                   // QZ_PRODUCT_NO_*, where dwPresent2 says they are known
};

#ifdef _WIN64
#define QZ_PRODUCTRECORDEX_SIZE1 184
#define QZ_PRODUCTRECORDEX_SIZE2 272
#else
#define QZ_PRODUCTRECORDEX_SIZE1 132
#define QZ_PRODUCTRECORDEX_SIZE2 180
#endif
// The first form's size, under the name it was published with.
#define QZ_PRODUCTRECORDEX_SIZE QZ_PRODUCTRECORDEX_SIZE1
// The first form's rule, for records handed through IQZProductEnumeratorExW.
#define QZ_PRODUCTRECORD_IS_EXTENDED(pRecord) ((pRecord)->cbSize == QZ_PRODUCTRECORDEX_SIZE1)
// The rule of every later form, for records handed through IQZProductEnumeratorEx2W:
// whether the record (a const tagQZPRODUCTRECORDEXW*) holds `member`.
#define QZ_PRODUCTRECORDEX_HAS(pRecord, member)                                                   \
    ((pRecord)->base.cbSize >= offsetof(tagQZPRODUCTRECORDEXW, member) + sizeof((pRecord)->member))

#define QZ_PRODUCT_HAS_SIZE             0x00000001u  // dwEstimatedSizeKiB
#define QZ_PRODUCT_HAS_LANGUAGE         0x00000002u  // dwLanguage (and pszLanguageTag)
#define QZ_PRODUCT_HAS_SYSTEM_COMPONENT 0x00000004u  // the source says whether it is one
#define QZ_PRODUCT_HAS_UPDATE           0x00000008u  // the source says whether it is an update

#define QZ_PRODUCT_FLAG_SYSTEM_COMPONENT 0x00000001u  // hidden from the system's program list
#define QZ_PRODUCT_FLAG_UPDATE           0x00000002u  // an update of another product

// Bits of dwPresent2 (the source says whether the mark is set) and of dwFlags2 (it is):
// the program list offers no "Change", no "Remove" or no "Repair" for the product.
#define QZ_PRODUCT_NO_MODIFY 0x00000001u
#define QZ_PRODUCT_NO_REMOVE 0x00000002u
#define QZ_PRODUCT_NO_REPAIR 0x00000004u

#define QZ_PRODUCT_ID_NONE          0  // pszProductId is null
#define QZ_PRODUCT_ID_UNINSTALL_KEY 1  // the name of the product's uninstall registry key
#define QZ_PRODUCT_ID_PRODUCT_CODE  2  // its Windows Installer product code, {...}
#define QZ_PRODUCT_ID_UPGRADE_CODE  3  // its Windows Installer upgrade code, {...}

// Callbacks. Every pointer handed to one is valid only until it returns.
// A provider of a category: non-zero goes on, zero ends the walk of the current category.
typedef BOOL(WINAPI* QZPROVIDERCALLBACK)(const GUID* pclsidProvider, LPCSTR pszFriendlyName, LPVOID pContext);
// A product; the result goes back to the provider unchanged.
typedef LONG(WINAPI* QZPRODUCTCALLBACKA)(const tagQZPRODUCTRECORDA* pRecord, LPVOID pContext);
typedef LONG(WINAPI* QZPRODUCTCALLBACKW)(const tagQZPRODUCTRECORDW* pRecord, LPVOID pContext);
// A product of the extended methods: base.cbSize tells an extended record from a wide one.
typedef LONG(WINAPI* QZPRODUCTCALLBACKEXW)(const tagQZPRODUCTRECORDEXW* pRecord, LPVOID pContext);

// The broker's interface, answered under IID_IQZProductEnumerator, ...2 and ...3.
struct IQZProductEnumerator : public IUnknown {
    // Each provider with its friendly name; S_OK.
    virtual HRESULT STDMETHODCALLTYPE EnumProviders(QZPROVIDERCALLBACK pfnCallback, LPVOID pContext) = 0;
    // Every product of every provider, always as ANSI records; S_OK.
    virtual HRESULT STDMETHODCALLTYPE EnumProducts(QZPRODUCTCALLBACKA pfnCallback, LPVOID pContext) = 0;
    // Every product of one provider; S_OK.
    virtual HRESULT STDMETHODCALLTYPE EnumProviderProducts(REFCLSID rclsidProvider, QZPRODUCTCALLBACKA pfnCallback,
                                                           LPVOID pContext) = 0;
    // The full path of the broker's module, as GetModuleFileNameA gives it: the characters
    // stored, 0 on failure, cchBuffer when the path was cut. Not an HRESULT.
    virtual DWORD STDMETHODCALLTYPE GetModulePath(LPSTR pszBuffer, DWORD cchBuffer) = 0;
    // While bEnable is non-zero only providers whose module passes the trust check with
    // these flag bits are named or asked; S_OK.
    virtual HRESULT STDMETHODCALLTYPE SetTrustFilter(BOOL bEnable, DWORD dwFlags) = 0;
};

// Why the Unicode interface passed over a provider, as handed to a QZPROVIDERSKIPPEDCALLBACK.
// Any other code is the failure of the provider's activation (a framework result code
// carried in an HRESULT by QZ_HRESULT_FROM_RESULT) or of its EnumProducts call.
#define QZ_SKIP_MODULE_MISSING HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)  // no file at the resolved path
#define QZ_SKIP_NOT_TRUSTED    TRUST_E_SUBJECT_NOT_TRUSTED             // the trust filter refused it
// The trust filter admitted the module itself, but a module it imports statically is
// neither a system module nor a file beside it that passes the same check.
// HRESULT_FROM_WIN32(ERROR_INVALID_IMAGE_HASH), 577, which not every SDK names.
#define QZ_SKIP_IMPORT_NOT_TRUSTED ((HRESULT)0x80070241L)
// The path of its module could not be held against renames and writes while it was checked
// and loaded; QZVerifyComponentW's refusal says why (QZ_REFUSAL_PIN_*).
#define QZ_SKIP_NOT_PINNED MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0300)
#define QZ_HRESULT_FROM_RESULT(r) MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0200 + (r))

// The trust check's verdict on one component, as QZVerifyComponentW reports it: the same
// check, with the same flag bits, that the broker's trust filter makes before it names or
// asks a provider. Why a component is refused, the first reason found:
#define QZ_REFUSAL_NONE             0   // admitted
#define QZ_REFUSAL_NOT_REGISTERED   1   // no component key or "File" value
#define QZ_REFUSAL_NO_PATH          2   // no absolute module path results from "File"
#define QZ_REFUSAL_MODULE_MISSING   3   // no file at the module path
#define QZ_REFUSAL_LOADED_UNCHECKED 4   // a module of that path is loaded that no checked activation loaded
#define QZ_REFUSAL_SIGNATURE        5   // the trust service refuses the signature (hrTrustVerdict)
#define QZ_REFUSAL_NOT_TIME_VALID   6   // a certificate of the signer's chain is not valid at the signing time
#define QZ_REFUSAL_WRONG_USAGE      7   // a certificate of the chain is limited to purposes other than code signing
#define QZ_REFUSAL_KEY_USAGE        8   // the signing certificate's key usage leaves out digitalSignature
#define QZ_REFUSAL_UNTRUSTED_ROOT   9   // the chain does not end in a root of the machine's trusted roots
#define QZ_REFUSAL_CHAIN            10  // the chain has another error, or the chain policy refuses it
#define QZ_REFUSAL_PUBLISHER        11  // the signer is no publisher the flag bits accept
#define QZ_REFUSAL_OTHER            12  // the check refused the module for another reason
#define QZ_REFUSAL_IMPORT           13  // the module passed, but a module it imports did not (szRefusedModule)
#define QZ_REFUSAL_WEAK_FILE_DIGEST 14  // the file's digest is made with MD2, MD4 or MD5 (bFileDigestSound)
#define QZ_REFUSAL_WEAK_CERTIFICATE_DIGEST 15  // a certificate of the chain is signed with one (bChainDigestsSound)
#define QZ_REFUSAL_PIN_SHARED       16  // a file or folder of its path is open elsewhere without sharing
#define QZ_REFUSAL_PIN_DENIED       17  // a file or folder of its path cannot be opened for another reason
#define QZ_REFUSAL_PIN_LINK         18  // a link lies in its path, or its final path names another file
#define QZ_REFUSAL_PIN_MOVING       19  // its path kept moving while it was being held
#define QZ_REFUSAL_FORWARDER        20  // an export forwards to a module admitted neither way (szRefusedModule)
#define QZ_REFUSAL_UNADMITTED_MAPPED 21  // loading it mapped a module that was not admitted (szRefusedModule)

#define QZ_SIGNER_NAME_CHARS 256

// Filled by QZVerifyComponentW. The structure grows only at its end; each published form
// has a size, QZ_COMPONENTVERDICTW_SIZE1, _SIZE2, ... The caller sets cbSize to the size of
// the form it knows, and the module writes the members of the largest form that cbSize
// covers and its own forms hold, and sets cbSize to that form's size: a member is there
// when QZ_COMPONENTVERDICTW_HAS(pVerdict, member). Times are UTC. Only DWORD-sized members
// and arrays of them: the same layout in 32-bit and 64-bit processes.
struct tagQZCOMPONENTVERDICTW {
    DWORD cbSize;                     // in: the form's size; out: the size of the form written
    DWORD dwFlags;                    // the flag bits judged with
    BOOL bAdmitted;                   // the trust filter with these bits admits the module
    DWORD dwRefusal;                  // QZ_REFUSAL_*
    BOOL bPathResolved;               // szModulePath holds the module path
    BOOL bModuleExists;               // a file is at that path
    BOOL bLoadedUnchecked;            // a module of that path is loaded that no checked activation loaded
    BOOL bTrustVerdictKnown;          // the trust service was asked
    HRESULT hrTrustVerdict;           // and answered this (0: the signature is accepted)
    BOOL bSignerKnown;                // the verification named a signing certificate
    BOOL bSignerExact;                // its name holds no NUL and is spelled exactly in the ANSI code page
    BOOL bPublisher1;                 // its name is publisher 1's
    BOOL bPublisher2;                 // its name is publisher 2's
    DWORD cchSigner;                  // the name's length in characters; more than QZ_SIGNER_NAME_CHARS - 1: cut
    FILETIME ftSigningTime;           // the time the certificates are judged at
    BOOL bTimestamped;                // that time is a verified time stamp's, else the time of the check
    FILETIME ftNotBefore;             // the signing certificate's validity period
    FILETIME ftNotAfter;
    BOOL bTimeValid;                  // each certificate of its chain is valid at the signing time
    BOOL bHasEnhancedKeyUsage;        // the signing certificate limits its purposes
    BOOL bCodeSigningUsage;           // no certificate of the chain limits them to others than code signing
    BOOL bHasKeyUsage;                // the signing certificate limits what its key does
    BOOL bDigitalSignatureUsage;      // and signing is among it, or it sets no limit
    BOOL bSelfSigned;                 // the signing certificate is its own issuer
    BOOL bChainKnown;                 // the verification built a chain for it
    BOOL bTrustedRoot;                // that chain ends in a root of the machine's trusted roots
    DWORD dwChainErrors;              // the chain's error status (CERT_TRUST_* bits)
    HRESULT hrChainPolicy;            // the Authenticode chain policy's verdict (0: accepted)
    WCHAR szModulePath[MAX_PATH];     // the module activation would load
    WCHAR szSigner[QZ_SIGNER_NAME_CHARS];  // the signer's display name; a NUL inside it is kept (see cchSigner)
    // Form 2 (QZ_COMPONENTVERDICTW_SIZE2):
    BOOL bFileDigestSound;            // the file's digest is made with no broken algorithm (MD2, MD4, MD5)
    BOOL bChainDigestsSound;          // no certificate of the chain, its root aside, is signed with one
    WCHAR szRefusedModule[MAX_PATH];  // the import or forwarder target refused, as the module names it, or
                                      // the full path of a module mapped unadmitted; empty for other refusals
};
#define QZ_COMPONENTVERDICTW_SIZE1 1156u
#define QZ_COMPONENTVERDICTW_SIZE2 1684u
#define QZ_COMPONENTVERDICTW_HAS(pVerdict, member)                                                      \
    ((pVerdict)->cbSize >= offsetof(tagQZCOMPONENTVERDICTW, member) + sizeof((pVerdict)->member))
static_assert(sizeof(tagQZCOMPONENTVERDICTW) == QZ_COMPONENTVERDICTW_SIZE2, "tagQZCOMPONENTVERDICTW size");
static_assert(offsetof(tagQZCOMPONENTVERDICTW, bFileDigestSound) == QZ_COMPONENTVERDICTW_SIZE1, "form 2 follows form 1");
static_assert(offsetof(tagQZCOMPONENTVERDICTW, hrTrustVerdict) == 32, "offset of hrTrustVerdict");
static_assert(offsetof(tagQZCOMPONENTVERDICTW, ftSigningTime) == 56, "offset of ftSigningTime");
static_assert(offsetof(tagQZCOMPONENTVERDICTW, hrChainPolicy) == 120, "offset of hrChainPolicy");
static_assert(offsetof(tagQZCOMPONENTVERDICTW, szModulePath) == 124, "offset of szModulePath");
static_assert(offsetof(tagQZCOMPONENTVERDICTW, szSigner) == 644, "offset of szSigner");

// The trust check of the component registered for rclsid with the flag bits dwFlags (as
// SetTrustFilter takes them), with what it found step by step. The result is the reason
// the broker reports for a provider it passes over: S_OK when the module is admitted,
// QZ_SKIP_MODULE_MISSING, QZ_SKIP_NOT_TRUSTED, QZ_SKIP_IMPORT_NOT_TRUSTED,
// QZ_HRESULT_FROM_RESULT(r) when no module path results; E_POINTER for a null pVerdict,
// E_INVALIDARG for a cbSize smaller than QZ_COMPONENTVERDICTW_SIZE1 (nothing written then).
HRESULT WINAPI QZVerifyComponentW(REFCLSID rclsid, DWORD dwFlags, tagQZCOMPONENTVERDICTW* pVerdict);

// Callbacks of the Unicode interface. Every pointer handed to one is valid only until it
// returns.
typedef BOOL(WINAPI* QZPROVIDERCALLBACKW)(const GUID* pclsidProvider, LPCWSTR pszFriendlyName, LPVOID pContext);
// A provider that could not be asked or named, and why; called at most once per provider
// and walk.
typedef void(WINAPI* QZPROVIDERSKIPPEDCALLBACK)(const GUID* pclsidProvider, HRESULT hrReason, LPVOID pContext);

// The broker's Unicode interface, answered under IID_IQZProductEnumeratorW by the object that
// answers IQZProductEnumerator, with the same trust filter. Every product reaches the client
// as a wide record: wide providers' records as they are, ANSI providers' records widened with
// the ANSI code page (size 72, every other member unchanged). Each provider is visited once,
// the ANSI category's members first, in the registry's order; a member of both categories
// is visited once, as a wide provider. pfnSkipped may be null. Each method returns S_OK
// when every provider was named or asked, S_FALSE when at least one was passed over (each
// reported to pfnSkipped), E_POINTER for a null pfnCallback.
struct IQZProductEnumeratorW : public IUnknown {
    // Each provider EnumProductsW would ask, with its friendly name: each is created and
    // released, not asked, so that one that cannot be created is reported, not named. A
    // zero answer from pfnCallback ends the listing.
    virtual HRESULT STDMETHODCALLTYPE EnumProvidersW(QZPROVIDERCALLBACKW pfnCallback,
                                                     QZPROVIDERSKIPPEDCALLBACK pfnSkipped, LPVOID pContext) = 0;
    // Every product of every provider. A provider whose EnumProducts fails is reported with
    // its result, after whatever products it did report.
    virtual HRESULT STDMETHODCALLTYPE EnumProductsW(QZPRODUCTCALLBACKW pfnCallback,
                                                    QZPROVIDERSKIPPEDCALLBACK pfnSkipped, LPVOID pContext) = 0;
    // Every product of one provider; a class that is in neither provider category is not
    // created and is reported with QZ_HRESULT_FROM_RESULT(QZ_E_NOTREGISTERED).
    virtual HRESULT STDMETHODCALLTYPE EnumProviderProductsW(REFCLSID rclsidProvider, QZPRODUCTCALLBACKW pfnCallback,
                                                            QZPROVIDERSKIPPEDCALLBACK pfnSkipped,
                                                            LPVOID pContext) = 0;
};

// {6F1C2A3D-7B94-4E51-A0C8-3D5E9B7F1246}: the Unicode interface with the extended methods.
constexpr IID IID_IQZProductEnumeratorExW = {0x6F1C2A3D, 0x7B94, 0x4E51,
                                             {0xA0, 0xC8, 0x3D, 0x5E, 0x9B, 0x7F, 0x12, 0x46}};

// The Unicode interface and two methods that ask wide providers for extended records,
// answered under IID_IQZProductEnumeratorExW by the same object. A broker older than the
// extended record answers E_NOINTERFACE: its client falls back to IQZProductEnumeratorW.
// The walks, skip reports and results are those of the methods without Ex; only the
// records differ: a wide provider that answers IQZProductProviderEx is asked through it,
// and its records, like those of a wide provider that does not, are handed on as the
// provider reported them (base.cbSize tells whether one is extended); one that answers
// IQZProductProviderEx2 is asked through that, and a record of a later form is cut to the
// first (base.cbSize QZ_PRODUCTRECORDEX_SIZE1, the later members left out). An ANSI
// provider's records are widened as above, never extended.
struct IQZProductEnumeratorExW : public IQZProductEnumeratorW {
    virtual HRESULT STDMETHODCALLTYPE EnumProductsExW(QZPRODUCTCALLBACKEXW pfnCallback,
                                                      QZPROVIDERSKIPPEDCALLBACK pfnSkipped, LPVOID pContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumProviderProductsExW(REFCLSID rclsidProvider,
                                                              QZPRODUCTCALLBACKEXW pfnCallback,
                                                              QZPROVIDERSKIPPEDCALLBACK pfnSkipped,
                                                              LPVOID pContext) = 0;
};

// {9E3A71C4-5B2D-4F08-A6E1-2C47D8B05F93}: the extended methods of every form after the first.
constexpr IID IID_IQZProductEnumeratorEx2W = {0x9E3A71C4, 0x5B2D, 0x4F08,
                                              {0xA6, 0xE1, 0x2C, 0x47, 0xD8, 0xB0, 0x5F, 0x93}};

// The extended interface and two methods whose records follow the growing rule
// (QZ_PRODUCTRECORDEX_HAS), answered under IID_IQZProductEnumeratorEx2W by the same object.
// A broker that knows only the first form answers E_NOINTERFACE: its client falls back to
// IQZProductEnumeratorExW and reads by that interface's rule. The walks, skip reports and
// results are those of the methods without Ex. A wide provider is asked through
// IQZProductProviderEx2 where it answers that, else through IQZProductProviderEx, else
// through EnumProducts; whatever it answers, the client is handed a record whose
// base.cbSize holds: QZ_PRODUCTRECORD_SIZE for a wide record (and an ANSI provider's,
// widened), the size of the form for an extended one.
struct IQZProductEnumeratorEx2W : public IQZProductEnumeratorExW {
    virtual HRESULT STDMETHODCALLTYPE EnumProductsEx2W(QZPRODUCTCALLBACKEXW pfnCallback,
                                                       QZPROVIDERSKIPPEDCALLBACK pfnSkipped, LPVOID pContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumProviderProductsEx2W(REFCLSID rclsidProvider,
                                                               QZPRODUCTCALLBACKEXW pfnCallback,
                                                               QZPROVIDERSKIPPEDCALLBACK pfnSkipped,
                                                               LPVOID pContext) = 0;
};

// What a provider implements, under IID_IQZProductProvider.
struct IQZProductProvider : public IUnknown {
    // Calls pfnCallback once per product before it returns: a QZPRODUCTCALLBACKA for a
    // member of QZ_CATEGORY_PRODUCT_PROVIDERS, a QZPRODUCTCALLBACKW for a member of
    // QZ_CATEGORY_PRODUCT_PROVIDERS_W. The result is not examined.
    virtual HRESULT STDMETHODCALLTYPE EnumProducts(LPVOID pfnCallback, LPVOID pContext) = 0;
};

// {2C7B5E19-8D43-4F6A-B1E2-97A04C3D5F68}: answered by a wide provider that can report
// extended records.
constexpr IID IID_IQZProductProviderEx = {0x2C7B5E19, 0x8D43, 0x4F6A,
                                          {0xB1, 0xE2, 0x97, 0xA0, 0x4C, 0x3D, 0x5F, 0x68}};

// What a wide provider implements, beside IQZProductProvider, when it reports extended
// records. Its EnumProducts keeps reporting wide records of QZ_PRODUCTRECORD_SIZE, so that
// clients built before the extended record get exactly what they expect.
struct IQZProductProviderEx : public IQZProductProvider {
    // As EnumProducts, with a QZPRODUCTCALLBACKW; each record of the first form where the
    // provider has the extended members (base.cbSize QZ_PRODUCTRECORDEX_SIZE1), wide otherwise.
    virtual HRESULT STDMETHODCALLTYPE EnumProductsEx(LPVOID pfnCallback, LPVOID pContext) = 0;
};

// {4D8F26B1-C37A-4E95-8B0D-61F2A9E47C35}: answered by a wide provider that reports the
// extended record in a form after the first.
constexpr IID IID_IQZProductProviderEx2 = {0x4D8F26B1, 0xC37A, 0x4E95,
                                           {0x8B, 0x0D, 0x61, 0xF2, 0xA9, 0xE4, 0x7C, 0x35}};

// What a wide provider implements, beside IQZProductProviderEx, when it reports a later
// form. Its EnumProductsEx keeps reporting the first form (base.cbSize exactly
// QZ_PRODUCTRECORDEX_SIZE1) for brokers that know no other.
struct IQZProductProviderEx2 : public IQZProductProviderEx {
    // As EnumProductsEx; base.cbSize of each record says what it holds: the size of the
    // newest form the provider fills, or QZ_PRODUCTRECORD_SIZE for a wide record.
    virtual HRESULT STDMETHODCALLTYPE EnumProductsEx2(LPVOID pfnCallback, LPVOID pContext) = 0;
};

#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IQZProductEnumerator, 0xD1E7C040, 0x133C, 0x11D6, 0xB9, 0x5B, 0xB0, 0xE5, 0xFC, 0xA4, 0x16, 0x74)
__CRT_UUID_DECL(IQZProductEnumeratorW, 0x89132802, 0xF6D3, 0x4C39, 0xBD, 0xBC, 0x64, 0x81, 0x17, 0x33, 0xA5, 0x57)
__CRT_UUID_DECL(IQZProductEnumeratorExW, 0x6F1C2A3D, 0x7B94, 0x4E51, 0xA0, 0xC8, 0x3D, 0x5E, 0x9B, 0x7F, 0x12, 0x46)
__CRT_UUID_DECL(IQZProductEnumeratorEx2W, 0x9E3A71C4, 0x5B2D, 0x4F08, 0xA6, 0xE1, 0x2C, 0x47, 0xD8, 0xB0, 0x5F, 0x93)
__CRT_UUID_DECL(IQZProductProvider, 0xD1E7C041, 0x133C, 0x11D6, 0xB9, 0x5B, 0xB0, 0xE5, 0xFC, 0xA4, 0x16, 0x74)
__CRT_UUID_DECL(IQZProductProviderEx, 0x2C7B5E19, 0x8D43, 0x4F6A, 0xB1, 0xE2, 0x97, 0xA0, 0x4C, 0x3D, 0x5F, 0x68)
__CRT_UUID_DECL(IQZProductProviderEx2, 0x4D8F26B1, 0xC37A, 0x4E95, 0x8B, 0x0D, 0x61, 0xF2, 0xA9, 0xE4, 0x7C, 0x35)
#endif

// The layout each flavour's clients and providers compile against: size, then the offset
// of every member, for 4-byte and for 8-byte pointers.
#ifdef _WIN64
#define QZ_RECORD_LAYOUT(x86, x64) x64
#else
#define QZ_RECORD_LAYOUT(x86, x64) x86
#endif
#define QZ_ASSERT_PRODUCT_RECORD_LAYOUT(R)                                                          \
    static_assert(sizeof(R) == QZ_PRODUCTRECORD_SIZE, #R " size");                                 \
    static_assert(offsetof(R, cbSize) == 0, #R " offset of cbSize");                               \
    static_assert(offsetof(R, dwValue1) == 4, #R " offset of dwValue1");                           \
    static_assert(offsetof(R, dwValue2) == 8, #R " offset of dwValue2");                           \
    static_assert(offsetof(R, pszText1) == QZ_RECORD_LAYOUT(12, 16), #R " offset of pszText1");    \
    static_assert(offsetof(R, pszText2) == QZ_RECORD_LAYOUT(16, 24), #R " offset of pszText2");    \
    static_assert(offsetof(R, pszText3) == QZ_RECORD_LAYOUT(20, 32), #R " offset of pszText3");    \
    static_assert(offsetof(R, dwValue3) == QZ_RECORD_LAYOUT(24, 40), #R " offset of dwValue3");    \
    static_assert(offsetof(R, dwValue4) == QZ_RECORD_LAYOUT(28, 44), #R " offset of dwValue4");    \
    static_assert(offsetof(R, abBlock1) == QZ_RECORD_LAYOUT(32, 48), #R " offset of abBlock1");    \
    static_assert(offsetof(R, dwValue5) == QZ_RECORD_LAYOUT(48, 64), #R " offset of dwValue5");    \
    static_assert(offsetof(R, abBlock2) == QZ_RECORD_LAYOUT(52, 68), #R " offset of abBlock2");    \
    static_assert(offsetof(R, dwValue6) == QZ_RECORD_LAYOUT(68, 84), #R " offset of dwValue6")
QZ_ASSERT_PRODUCT_RECORD_LAYOUT(tagQZPRODUCTRECORDA);
QZ_ASSERT_PRODUCT_RECORD_LAYOUT(tagQZPRODUCTRECORDW);
#define QZ_ASSERT_EXTENDED_MEMBER(member, x86, x64)                                                \
    static_assert(offsetof(tagQZPRODUCTRECORDEXW, member) == QZ_RECORD_LAYOUT(x86, x64),           \
                  "tagQZPRODUCTRECORDEXW offset of " #member)
static_assert(sizeof(tagQZPRODUCTRECORDEXW) == QZ_PRODUCTRECORDEX_SIZE2, "tagQZPRODUCTRECORDEXW size");
QZ_ASSERT_EXTENDED_MEMBER(base, 0, 0);
QZ_ASSERT_EXTENDED_MEMBER(pszInstallLocation, 72, 88);
QZ_ASSERT_EXTENDED_MEMBER(pszInstallSource, 76, 96);
QZ_ASSERT_EXTENDED_MEMBER(pszInstallDate, 80, 104);
QZ_ASSERT_EXTENDED_MEMBER(pszInstallDateIso, 84, 112);
QZ_ASSERT_EXTENDED_MEMBER(pszUninstallCommand, 88, 120);
QZ_ASSERT_EXTENDED_MEMBER(pszQuietUninstallCommand, 92, 128);
QZ_ASSERT_EXTENDED_MEMBER(pszLanguageTag, 96, 136);
QZ_ASSERT_EXTENDED_MEMBER(pszProductId, 100, 144);
QZ_ASSERT_EXTENDED_MEMBER(pszProviderKey, 104, 152);
QZ_ASSERT_EXTENDED_MEMBER(dwPresent, 108, 160);
QZ_ASSERT_EXTENDED_MEMBER(dwEstimatedSizeKiB, 112, 164);
QZ_ASSERT_EXTENDED_MEMBER(dwLanguage, 116, 168);
QZ_ASSERT_EXTENDED_MEMBER(dwProductIdKind, 120, 172);
QZ_ASSERT_EXTENDED_MEMBER(dwFlags, 124, 176);
QZ_ASSERT_EXTENDED_MEMBER(dwReserved, 128, 180);
QZ_ASSERT_EXTENDED_MEMBER(pszHelpLink, 132, 184);
QZ_ASSERT_EXTENDED_MEMBER(pszAboutLink, 136, 192);
QZ_ASSERT_EXTENDED_MEMBER(pszUpdateLink, 140, 200);
QZ_ASSERT_EXTENDED_MEMBER(pszContact, 144, 208);
QZ_ASSERT_EXTENDED_MEMBER(pszComments, 148, 216);
QZ_ASSERT_EXTENDED_MEMBER(pszDisplayIcon, 152, 224);
QZ_ASSERT_EXTENDED_MEMBER(pszModifyCommand, 156, 232);
QZ_ASSERT_EXTENDED_MEMBER(pszLocalPackage, 160, 240);
QZ_ASSERT_EXTENDED_MEMBER(pszUserSid, 164, 248);
QZ_ASSERT_EXTENDED_MEMBER(pszUserName, 168, 256);
QZ_ASSERT_EXTENDED_MEMBER(dwPresent2, 172, 264);
QZ_ASSERT_EXTENDED_MEMBER(dwFlags2, 176, 268);
#undef QZ_ASSERT_EXTENDED_MEMBER
#undef QZ_ASSERT_PRODUCT_RECORD_LAYOUT
#undef QZ_RECORD_LAYOUT

#endif
