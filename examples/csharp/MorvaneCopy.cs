// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// Copies the launcher of BUILD_LOCATION's running Setup.exe to DESTINATION through P/Invoke.
//   mcs MorvaneCopy.cs && mono MorvaneCopy.exe BUILD_LOCATION DESTINATION
// libmorvane.so.1 is found by the dynamic loader (installed, or LD_LIBRARY_PATH). Prints
// "result=R errno=E" on standard error and exits 0 when the copy was made, 1 when not.
using System;
using System.Runtime.InteropServices;
using System.Text;

static class MorvaneCopy
{
    // cdecl, narrow strings; SetLastError keeps the errno the call left for GetLastWin32Error.
    // The build location is rewritten in place: a NUL-terminated buffer of our own.
    [DllImport("libmorvane.so.1", CallingConvention = CallingConvention.Cdecl, SetLastError = true)]
    static extern int MorvaneToBuildLocation(byte[] buildLocation,
        [MarshalAs(UnmanagedType.LPStr)] string destinationPath);

    static int Main(string[] args)
    {
        if (args.Length != 2)
        {
            Console.Error.WriteLine("usage: mono MorvaneCopy.exe BUILD_LOCATION DESTINATION");
            return 2;
        }
        byte[] location = Encoding.UTF8.GetBytes(args[0] + "\0");
        int result = MorvaneToBuildLocation(location, args[1]);
        int error = Marshal.GetLastWin32Error();
        Console.Error.WriteLine("result={0} errno={1}", result, error);
        return result == 1 ? 0 : 1;
    }
}
