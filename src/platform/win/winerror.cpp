#include "platform/win/winerror.h"

#include <unordered_map>

namespace {

// Our own wording of the standard meanings of the codes the suite raises or receives.
const std::unordered_map<DWORD, const wchar_t*>& SystemMessages()
{
    static const std::unordered_map<DWORD, const wchar_t*> table = {
        {ERROR_SUCCESS, L"The operation completed successfully."},
        {ERROR_INVALID_FUNCTION, L"Incorrect function."},
        {ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, L"The system cannot find the path specified."},
        {ERROR_TOO_MANY_OPEN_FILES, L"The system cannot open the file: too many files are open."},
        {ERROR_ACCESS_DENIED, L"Access is denied."},
        {ERROR_INVALID_HANDLE, L"The handle is invalid."},
        {ERROR_NOT_ENOUGH_MEMORY, L"Not enough memory is available to process this command."},
        {ERROR_BAD_FORMAT, L"The file has an incorrect format."},
        {ERROR_INVALID_ACCESS, L"The access code is invalid."},
        {ERROR_INVALID_DATA, L"The data is invalid."},
        {ERROR_OUTOFMEMORY, L"Not enough memory is available to complete this operation."},
        {ERROR_INVALID_DRIVE, L"The system cannot find the drive specified."},
        {ERROR_NOT_SAME_DEVICE, L"The system cannot move the file to a different disk drive."},
        {ERROR_NO_MORE_FILES, L"There are no more files."},
        {ERROR_WRITE_PROTECT, L"The media is write protected."},
        {ERROR_NOT_READY, L"The device is not ready."},
        {ERROR_SEEK, L"The drive cannot locate a specific area or track on the disk."},
        {ERROR_WRITE_FAULT, L"The system cannot write to the specified device."},
        {ERROR_READ_FAULT, L"The system cannot read from the specified device."},
        {ERROR_GEN_FAILURE, L"A device attached to the system is not functioning."},
        {ERROR_SHARING_VIOLATION, L"The file is being used by another process."},
        {ERROR_LOCK_VIOLATION, L"Another process has locked a portion of the file."},
        {ERROR_HANDLE_EOF, L"Reached the end of the file."},
        {ERROR_HANDLE_DISK_FULL, L"The disk is full."},
        {ERROR_NOT_SUPPORTED, L"The request is not supported."},
        {ERROR_FILE_EXISTS, L"The file exists."},
        {ERROR_CANNOT_MAKE, L"The directory or file cannot be created."},
        {ERROR_INVALID_PARAMETER, L"The parameter is incorrect."},
        {ERROR_BROKEN_PIPE, L"The pipe has been ended."},
        {ERROR_OPEN_FAILED, L"The system cannot open the device or file specified."},
        {ERROR_BUFFER_OVERFLOW, L"The file name is too long."},
        {ERROR_DISK_FULL, L"There is not enough space on the disk."},
        {ERROR_CALL_NOT_IMPLEMENTED, L"This function is not supported on this system."},
        {ERROR_INSUFFICIENT_BUFFER, L"The data area passed to a system call is too small."},
        {ERROR_INVALID_NAME, L"The file name, directory name, or volume label syntax is incorrect."},
        {ERROR_MOD_NOT_FOUND, L"The specified module could not be found."},
        {ERROR_PROC_NOT_FOUND, L"The specified procedure could not be found."},
        {ERROR_DIR_NOT_EMPTY, L"The directory is not empty."},
        {ERROR_BAD_ARGUMENTS, L"One or more arguments are not correct."},
        {ERROR_BAD_PATHNAME, L"The specified path is invalid."},
        {ERROR_BUSY, L"The requested resource is in use."},
        {ERROR_ALREADY_EXISTS, L"Cannot create a file when that file already exists."},
        {ERROR_FILENAME_EXCED_RANGE, L"The file name or extension is too long."},
        {ERROR_FILE_TOO_LARGE, L"The file size exceeds the limit allowed and cannot be saved."},
        {ERROR_BAD_PIPE, L"The pipe state is invalid."},
        {ERROR_MORE_DATA, L"More data is available."},
        {ERROR_WAIT_TIMEOUT, L"The wait operation timed out."},
        {ERROR_NO_MORE_ITEMS, L"No more data is available."},
        {ERROR_DIRECTORY, L"The directory name is invalid."},
        {ERROR_PARTIAL_COPY, L"Only part of a memory read or write request was completed."},
        {ERROR_ARITHMETIC_OVERFLOW, L"Arithmetic result exceeded 32 bits."},
        {ERROR_INVALID_FLAGS, L"Invalid flags."},
        {ERROR_NO_TOKEN, L"An attempt was made to reference a token that does not exist."},
        {ERROR_BADDB, L"The configuration registry database is corrupt."},
        {ERROR_BADKEY, L"The configuration registry key is invalid."},
        {ERROR_CANTOPEN, L"The configuration registry key could not be opened."},
        {ERROR_CANTREAD, L"The configuration registry key could not be read."},
        {ERROR_CANTWRITE, L"The configuration registry key could not be written."},
        {ERROR_KEY_DELETED, L"The registry key has been marked for deletion."},
        {ERROR_NO_UNICODE_TRANSLATION, L"No mapping for the Unicode character exists in the target code page."},
        {ERROR_DEVICE_NOT_CONNECTED, L"The device is not connected."},
        {ERROR_INCORRECT_SIZE, L"Incorrect size argument."},
        {ERROR_INVALID_STATE, L"The group or resource is not in the correct state to perform the requested operation."},
        {ERROR_NOT_FOUND, L"Element not found."},
        {ERROR_NO_MATCH, L"There was no match for the specified key in the index."},
        {ERROR_CANCELLED, L"The operation was canceled by the user."},
        {ERROR_NOT_AUTHENTICATED, L"The operation being requested was not performed because the user has not been authenticated."},
        {ERROR_FILE_CORRUPT, L"The file or directory is corrupted and unreadable."},
        {ERROR_DISK_CORRUPT, L"The disk structure is corrupted and unreadable."},
        {ERROR_TIMEOUT, L"This operation returned because the timeout period expired."},
        {ERROR_DATATYPE_MISMATCH, L"The data type does not match."},
        {ERROR_INVALID_USER_BUFFER, L"The supplied user buffer is not valid for the requested operation."},
        {ERROR_INVALID_DATATYPE, L"The specified data type is invalid."},
        {static_cast<DWORD>(E_NOTIMPL), L"Not implemented."},
        {static_cast<DWORD>(E_NOINTERFACE), L"No such interface supported."},
        {static_cast<DWORD>(E_POINTER), L"Invalid pointer."},
        {static_cast<DWORD>(E_ABORT), L"Operation aborted."},
        {static_cast<DWORD>(E_FAIL), L"Unspecified error."},
        {static_cast<DWORD>(E_UNEXPECTED), L"Catastrophic failure."},
        {static_cast<DWORD>(CLASS_E_NOAGGREGATION), L"Class does not support aggregation."},
        {static_cast<DWORD>(CLASS_E_CLASSNOTAVAILABLE), L"The class factory cannot supply the requested class."},
        {static_cast<DWORD>(REGDB_E_CLASSNOTREG), L"Class not registered."},
        {static_cast<DWORD>(CO_E_CLASSSTRING), L"Invalid class string."},
        {static_cast<DWORD>(DISP_E_UNKNOWNINTERFACE), L"Unknown interface."},
        {static_cast<DWORD>(DISP_E_MEMBERNOTFOUND), L"Member not found."},
        {static_cast<DWORD>(DISP_E_PARAMNOTFOUND), L"Parameter not found."},
        {static_cast<DWORD>(DISP_E_TYPEMISMATCH), L"Type mismatch."},
        {static_cast<DWORD>(DISP_E_UNKNOWNNAME), L"Unknown name."},
        {static_cast<DWORD>(DISP_E_BADVARTYPE), L"Bad variable type."},
        {static_cast<DWORD>(DISP_E_EXCEPTION), L"Exception occurred."},
        {static_cast<DWORD>(DISP_E_OVERFLOW), L"Out of present range."},
        {static_cast<DWORD>(DISP_E_BADINDEX), L"Invalid index."},
        {static_cast<DWORD>(DISP_E_ARRAYISLOCKED), L"Memory is locked."},
        {static_cast<DWORD>(DISP_E_BADPARAMCOUNT), L"Invalid number of parameters."},
        {static_cast<DWORD>(DISP_E_PARAMNOTOPTIONAL), L"Parameter not optional."},
        {static_cast<DWORD>(TYPE_E_ELEMENTNOTFOUND), L"Element not found."},
        {static_cast<DWORD>(CONNECT_E_NOCONNECTION), L"The connection is not known."},
        {static_cast<DWORD>(CONNECT_E_ADVISELIMIT), L"No more connections can be made."},
        {static_cast<DWORD>(CONNECT_E_CANNOTCONNECT), L"The sink does not support the interface of this connection point."},
    };
    return table;
}

} // namespace

std::wstring FormatSystemMessage(DWORD code)
{
    // An HRESULT of FACILITY_WIN32 speaks for its Win32 code.
    if (code & 0x80000000u && HRESULT_FACILITY(static_cast<HRESULT>(code)) == FACILITY_WIN32)
        code &= 0xffffu;
    const auto& table = SystemMessages();
    auto it = table.find(code);
    return it == table.end() ? std::wstring() : std::wstring(it->second);
}
