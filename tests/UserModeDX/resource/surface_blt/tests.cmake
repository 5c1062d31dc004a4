# The engine's surface blit runs over a recorded 3D copy.
orx_test_stand_ins(${prog} tavrune ResourceEngineBlt3D)
