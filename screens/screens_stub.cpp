// screen builders are added here as screens arrive
