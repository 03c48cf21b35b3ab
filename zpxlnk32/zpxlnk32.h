/* The scanner link library: what a front end calls to drive the scanning server "zpx".
 *
 * Texts are zero-terminated; buffers belong to the caller and must hold:
 *   configuration record   ZPX_CONFIG_RECORD_SIZE bytes
 *   directories            ZPX_PATH_SIZE bytes each
 *   out record             the maximum record length plus 1 (10001 for the unsafe calls)
 *   print string           ZPX_PRINT_STRING_SIZE bytes
 *   stacker name           ZPX_STACKER_SIZE bytes
 *   image rows             ZPX_MAX_IMAGE_ROWS * ZPX_IMAGE_ROW_BYTES bytes per side
 * Every result is a 32-bit code; see docs/zpx-conversation.md for the conversation below.
 * One conversation per process, used from one thread. The scan calls keep the caller's event
 * loop running until the server reports; handlers must not call the library meanwhile. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZPX_CONFIG_RECORD_SIZE 50
#define ZPX_PATH_SIZE 256
#define ZPX_MAX_RECORD 10000
#define ZPX_PRINT_STRING_SIZE 100
#define ZPX_STACKER_SIZE 9
#define ZPX_IMAGE_ROW_BYTES 48
#define ZPX_MAX_IMAGE_ROWS 1000

/* The scan calls' result when StopWaitZPX ended their wait for the next sheet. */
#define ZPX_SCAN_STOPPED 3
/* EndReasonZPX: the server ended the run itself because no sheet was left; it went away
 * without ending the run (it died or was killed); it has not gone. */
#define ZPX_END_NO_SHEET_LEFT 0
#define ZPX_END_SERVER_LOST 1
#define ZPX_END_NOT_ENDED 2

int32_t LoadZPX(const char* serverDir, char* configRecord);
int32_t GetZPX_Paths(char* appDir, char* profileDir, char* dataDir);
int32_t SetAppWindowHandle(int32_t windowHandle);
int32_t SetUpZPX(const char* appNumber, const char* serialNumber, const char* batchNumber,
                 const char* runNumber, const char* markThreshold, const char* discrimination,
                 const char* printOptions, const char* printPosition, const char* profile1,
                 const char* profile2, const char* profile3);
int32_t ScanZPX(const char* command, char* record, char* printString, char* stacker);
int32_t SafeScanZPX(const char* command, int32_t maxRecordLength, int32_t* recordLength,
                    char* record, char* printString, char* stacker);
int32_t ScanImageZPX(const char* command, char* record, char* frontImage, int32_t* frontRows,
                     char* backImage, int32_t* backRows, char* printString, char* stacker);
int32_t SafeScanImageZPX(const char* command, int32_t maxRecordLength, int32_t* recordLength,
                         char* record, char* frontImage, int32_t* frontRows, char* backImage,
                         int32_t* backRows, char* printString, char* stacker);
int32_t ConfigZPX(void);
int32_t CloseZPX(void);
int32_t DiagnoseZPX(void* instance, int32_t display);
/* Called from the caller's own event handlers while a scan call waits for the next sheet:
 * that call returns ZPX_SCAN_STOPPED at once instead of waiting on. A sheet the server is
 * reading meanwhile still reaches its data file. Returns 0. */
int32_t StopWaitZPX(void);
/* Why the last scan call answered 102 (the server is gone): ZPX_END_... above. */
int32_t EndReasonZPX(void);

#ifdef __cplusplus
}
#endif
