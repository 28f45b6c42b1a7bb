// window shell
