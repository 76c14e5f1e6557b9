local succeed
succeed = delete_file('@TARGET@/lib/old.so')
if tostring(succeed) == 'true' then
else
   debug_print('delete @TARGET@/lib/old.so error')
end

succeed = delete_file('@TARGET@/Resources/obsolete.txt')
if tostring(succeed) == 'true' then
else
   debug_print('delete @TARGET@/Resources/obsolete.txt error')
end

succeed = delete_file('@TARGET@/bin/Vellix')
succeed = copy_file('@STAGING@/bin/Vellix', '@TARGET@/bin/Vellix')
if tostring(succeed) == 'true' then
else
   debug_print('copy  errpr')
end
succeed = change_mode('@TARGET@/bin/Vellix', 493)
if tostring(succeed) == 'true' then
else
   debug_print('change mode  errpr')
end
succeed = copy_file('@STAGING@/lib/libnew.so', '@TARGET@/lib/libnew.so')
if tostring(succeed) == 'true' then
else
   debug_print('copy  errpr')
end
succeed = change_mode('@TARGET@/lib/libnew.so', 420)
if tostring(succeed) == 'true' then
else
   debug_print('change mode  errpr')
end
succeed = create_directory('@TARGET@/Resources/fonts')
if tostring(succeed) == 'true' then
else
   debug_print('create dir error, path: @TARGET@/Resources/fonts ')
end
succeed = copy_file('@STAGING@/Resources/fonts/a.ttf', '@TARGET@/Resources/fonts/a.ttf')
if tostring(succeed) == 'true' then
else
   debug_print('copy  errpr')
end
succeed = copy_file('@STAGING@/Resources/fonts/b.ttf', '@TARGET@/Resources/fonts/b.ttf')
if tostring(succeed) == 'true' then
else
   debug_print('copy  errpr')
end
succeed = copy_file('@STAGING@/Resources/c.txt', '@TARGET@/Resources/c.txt')
if tostring(succeed) == 'true' then
else
   debug_print('copy  errpr')
end
succeed = create_directory('@TARGET@/share/x/y')
if tostring(succeed) == 'true' then
else
   debug_print('create dir error, path: @TARGET@/share/x/y ')
end
succeed = copy_file('@STAGING@/share/x/y/z.txt', '@TARGET@/share/x/y/z.txt')
if tostring(succeed) == 'true' then
else
   debug_print('copy  errpr')
end
succeed = change_mode('@TARGET@/share/x/y/z.txt', 384)
if tostring(succeed) == 'true' then
else
   debug_print('change mode  errpr')
end

succeed = create_symbol('@TARGET@/Versions', 'A', 'Current')
succeed = create_symbol('@TARGET@/lib', 'libnew.so', 'libv.so')

