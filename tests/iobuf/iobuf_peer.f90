! iobuf_peer write FILE: writes record pairs (a count record, then a record
!   of that many 4-byte words) as a Fortran program would.
! iobuf_peer read FILE: reads such pairs of 4-byte integers and prints every
!   word on a line of its own.
program iobuf_peer
  implicit none
  character(len=512) :: mode, file
  integer :: c, ios, k
  integer, allocatable :: w(:)
  call get_command_argument(1, mode)
  call get_command_argument(2, file)
  if (mode == 'write') then
    open(10, file=file, form='unformatted', access='sequential', status='replace')
    write(10) 3
    write(10) 1, -2, 3
    write(10) 3
    write(10) -4, 5, -6
    write(10) 1
    write(10) 2147483647
    write(10) 4
    write(10) 1.5d0, -2.25d0
    close(10)
  else if (mode == 'read') then
    open(10, file=file, form='unformatted', access='sequential', status='old')
    do
      read(10, iostat=ios) c
      if (ios /= 0) exit
      allocate(w(c))
      read(10, iostat=ios) w
      if (ios /= 0) stop 2
      do k = 1, c
        write(*, '(i0)') w(k)
      end do
      deallocate(w)
    end do
    close(10)
  else
    stop 3
  end if
end program iobuf_peer
