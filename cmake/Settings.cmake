# Deployment settings. They are compiled into the program; nothing is read at run time.
# Override any of them at configure time, e.g. -DVELLORA_TARGET_STORAGE=https://myaccount.blob.core.windows.net/

set(VELLORA_TARGET_STORAGE "https://vellorastorage.blob.core.windows.net/" CACHE STRING
    "Blob endpoint of the storage account, ending in /")
set(VELLORA_DATA_LAKE_ACCOUNT "https://vellorastorage.dfs.core.windows.net/" CACHE STRING
    "Data Lake endpoint of the same storage account, ending in /")
set(VELLORA_CONTAINERNAME "data" CACHE STRING "Container (file system) holding the data sets")
option(VELLORA_USE_AZCOPY "Transfer with AzCopy (ON) or the built-in chunked downloader (OFF)" ON)
set(VELLORA_VERSION_NUMBER "v1.3.1.2024-08-30" CACHE STRING "Version text shown on the splash screen")
set(VELLORA_AUTHORITY "https://login.microsoftonline.com" CACHE STRING
    "Base URL of the Microsoft identity platform authority")
set(VELLORA_TENANT_ID "00000000-0000-0000-0000-000000000000" CACHE STRING "Directory (tenant) id")
set(VELLORA_CLIENT_ID "00000000-0000-0000-0000-000000000000" CACHE STRING
    "Application (client) id of the public client registration")
set(VELLORA_SUPPORT_EMAIL "support@vellora.example" CACHE STRING "Support address shown in the help")
set(VELLORA_ACCOUNT_DOMAIN "brenmoor.example" CACHE STRING "E-mail domain of the organisation's accounts")
set(VELLORA_EXAMPLE_DOWNLOAD_CODE
    "https://vellorastorage.blob.core.windows.net/data/test.txt?sp=r&st=2024-08-30T08:00:00Z&se=2024-08-30T16:00:00Z&spr=https&sv=2022-11-02&sr=b&sig=EXAMPLEexampleEXAMPLEexampleEXAMPLEexample0%3D"
    CACHE STRING "Example download code shown in the help")
set(VELLORA_GRAPH_ENDPOINT "https://graph.microsoft.com" CACHE STRING "Microsoft Graph endpoint")

set(_vellora_settings
  TARGET_STORAGE DATA_LAKE_ACCOUNT CONTAINERNAME USE_AZCOPY VERSION_NUMBER AUTHORITY TENANT_ID CLIENT_ID
  SUPPORT_EMAIL ACCOUNT_DOMAIN EXAMPLE_DOWNLOAD_CODE GRAPH_ENDPOINT)
message(STATUS "Vellora Downloader deployment settings:")
foreach(_s IN LISTS _vellora_settings)
  message(STATUS "  VELLORA_${_s} = ${VELLORA_${_s}}")
endforeach()

if(VELLORA_USE_AZCOPY)
  set(VELLORA_USE_AZCOPY_BOOL true)
else()
  set(VELLORA_USE_AZCOPY_BOOL false)
endif()
